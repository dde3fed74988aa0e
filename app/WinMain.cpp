// Start-up: the application object, the main window and the About box, then
// the message loop until the main window closes. Always ends with code 0.
#include "WinMain.h"
#include "Unit1.h"
#include "Unit2.h"
#include "application.h"
#include "camera_portal.h"

int WinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/,
            int /*nCmdShow*/) {
  try {
    Application->Initialize();
    Application->SetTitle("Vistrel");
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Application->Run();
    // A camera question of the desktop still open when the window closed
    // stays open until it is answered: closed unanswered, the desktop would
    // keep it as a refusal.
    capture::WaitForCameraPortalAnswer(10 * 60 * 1000);
  } catch (Exception& exception) {
    Application->ShowException(exception);
  } catch (...) {
    try {
      throw Exception("");
    } catch (Exception& exception) {
      Application->ShowException(exception);
    }
  }
  return 0;
}
