// Reads arbitrary bytes as a stored layout into a fresh form. A layout that
// reads must also write, and what is written must read back and write the
// same text again.
#include <QApplication>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "forms.h"
#include "layout_reader.h"
#include "layout_writer.h"

namespace {

class TFuzzForm : public TForm {
 public:
  TFuzzForm() : TForm(nullptr) {}
  void Button1Click(TObject*) {}
  void Exit1Click(TObject*) {}
};

const Bindings<TFuzzForm>& bindings() {
  static const auto b = Bindings<TFuzzForm>()
                            .Handler("Button1Click", &TFuzzForm::Button1Click)
                            .Handler("Exit1Click", &TFuzzForm::Exit1Click);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string written;
  {
    TFuzzForm form;
    try {
      ReadLayout(form, text, "Fuzz", bindings());
    } catch (const Exception&) {
      return 0;
    }
    written = WriteLayout(form);
  }
  TFuzzForm copy;
  ReadLayout(copy, written, "Written", bindings());
  if (WriteLayout(copy) != written) std::abort();
  return 0;
}
