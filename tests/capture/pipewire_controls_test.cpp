// PipeWire camera nodes' properties as source dialog controls: what each kind
// of PropInfo becomes, and values written and read back in Props.
#include "pipewire_controls.h"

#include <linux/videodev2.h>
#include <spa/param/param.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using capture::PropControl;
using capture::PropKind;

using Menu = std::vector<std::pair<std::int64_t, std::string>>;

// A PropInfo for |key| with |type| (built by |addType|), optionally labels.
struct Info {
  // The builder writes into this array and the finished pod points into it, so an Info has to
  // outlive every use of what Done() returns. The size is fixed at 1024 bytes, because no overflow
  // callback is set to grow it.
  std::uint8_t storage[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  spa_pod_frame frame;
  explicit Info(std::uint32_t key, const char* description = nullptr) {
    // The object stays open after the constructor, with its frame kept as a member, so that a case
    // can add properties until Done() closes it.
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_PropInfo, SPA_PARAM_PropInfo);
    spa_pod_builder_add(&b, SPA_PROP_INFO_id, SPA_POD_Id(key), 0);
    if (description)
      spa_pod_builder_add(&b, SPA_PROP_INFO_description, SPA_POD_String(description), 0);
  }
  // Must run before Done(), while the object is open. Values and texts alternate in one struct:
  // {1, "Low"}, {2, "High"} is written as Int 1, String "Low", Int 2, String "High".
  void Labels(const Menu& labels) {
    spa_pod_frame s;
    // This writes only the key and flags; the struct pushed next becomes the property's value, so
    // nothing may come between them.
    spa_pod_builder_prop(&b, SPA_PROP_INFO_labels, 0);
    spa_pod_builder_push_struct(&b, &s);
    for (const auto& [v, text] : labels) {
      spa_pod_builder_int(&b, static_cast<std::int32_t>(v));
      spa_pod_builder_string(&b, text.c_str());
    }
    spa_pod_builder_pop(&b, &s);
  }
  // Closes the object opened by the constructor, so it is called once, after the last property.
  const spa_pod* Done() { return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame)); }
};

// Each case adds a type to a fresh PropInfo, and the control parsed from it is compared field by
// field.
TEST(PipeWireControls, EachKindOfPropertyBecomesAControl) {
  struct Case {
    const char* what;
    // Has to finish with Done(), since the pod it returns is what gets parsed.
    std::function<const spa_pod*(Info&)> build;
    // The expected result of ParsePropInfo. When false, the fields below are not compared, so
    // those cases leave them at their defaults.
    bool shown;
    std::uint32_t type = 0;
    PropKind kind = PropKind::kInt;
    std::int64_t minimum = 0, maximum = 0, value = 0;
    // The integers above are scaled by ten to this power: with 2 decimals, 0.25 is held as 25.
    int decimals = 0;
    Menu menu = {};
  };
  const Case cases[] = {
      {"int range with step",
       [](Info& i) {
         // The default comes first, then minimum, maximum and step.
         spa_pod_builder_add(&i.b, SPA_PROP_INFO_type, SPA_POD_CHOICE_STEP_Int(4, -8, 8, 2), 0);
         return i.Done();
       },
       true,
       V4L2_CTRL_TYPE_INTEGER,
       PropKind::kInt,
       -8,
       8,
       4,
       0,
       {}},
      {"small float range: hundredths",
       [](Info& i) {
         // At two decimals the range -1.0 to 1.0 becomes -100 to 100 and the default 0.25 becomes
         // 25, so an integer control can still set fractions.
         spa_pod_builder_add(&i.b, SPA_PROP_INFO_type,
                             SPA_POD_CHOICE_RANGE_Float(0.25f, -1.0f, 1.0f), 0);
         return i.Done();
       },
       true,
       V4L2_CTRL_TYPE_INTEGER,
       PropKind::kFloat,
       -100,
       100,
       25,
       2,
       {}},
      {"wide double range: whole numbers",
       [](Info& i) {
         spa_pod_builder_add(&i.b, SPA_PROP_INFO_type,
                             SPA_POD_CHOICE_RANGE_Double(100.0, 0.0, 5000.0), 0);
         return i.Done();
       },
       true,
       V4L2_CTRL_TYPE_INTEGER,
       PropKind::kDouble,
       0,
       5000,
       100,
       0,
       {}},
      {"bool",
       [](Info& i) {
         // The macro writes an enum choice holding the default and both truth values, yet the
         // result has to be a boolean control and not a menu.
         spa_pod_builder_add(&i.b, SPA_PROP_INFO_type, SPA_POD_CHOICE_Bool(true), 0);
         return i.Done();
       },
       true,
       V4L2_CTRL_TYPE_BOOLEAN,
       PropKind::kBool,
       0,
       1,
       1,
       0,
       {}},
      {"enum without labels: the numbers",
       [](Info& i) {
         // The count of 4 includes the leading default, so 3 is the current value and 0, 3, 7 are
         // the alternatives. The menu has three entries, and its ends give the minimum 0 and
         // maximum 7.
         spa_pod_builder_add(&i.b, SPA_PROP_INFO_type, SPA_POD_CHOICE_ENUM_Int(4, 3, 0, 3, 7), 0);
         return i.Done();
       },
       true,
       V4L2_CTRL_TYPE_MENU,
       PropKind::kInt,
       0,
       7,
       3,
       0,
       {{0, "0"}, {3, "3"}, {7, "7"}}},
      {"labels without an enum: the labelled values",
       [](Info& i) {
         // The type carries only the current value 2; the menu and the range 1 to 2 come from the
         // labels. Without them this would be the bare number rejected below.
         spa_pod_builder_add(&i.b, SPA_PROP_INFO_type, SPA_POD_Int(2), 0);
         i.Labels({{1, "Low"}, {2, "High"}});
         return i.Done();
       },
       true,
       V4L2_CTRL_TYPE_MENU,
       PropKind::kInt,
       1,
       2,
       2,
       0,
       {{1, "Low"}, {2, "High"}}},
      {"id enum",
       [](Info& i) {
         spa_pod_builder_add(&i.b, SPA_PROP_INFO_type, SPA_POD_CHOICE_ENUM_Id(3, 5, 5, 6), 0);
         return i.Done();
       },
       true,
       V4L2_CTRL_TYPE_MENU,
       PropKind::kId,
       5,
       6,
       5,
       0,
       {{5, "5"}, {6, "6"}}},
      {"a bare number has no range to show",
       [](Info& i) {
         spa_pod_builder_add(&i.b, SPA_PROP_INFO_type, SPA_POD_Int(3), 0);
         return i.Done();
       },
       false},
      {"a string",
       [](Info& i) {
         spa_pod_builder_add(&i.b, SPA_PROP_INFO_type, SPA_POD_String("x"), 0);
         return i.Done();
       },
       false},
      {"part of the params property",
       [](Info& i) {
         // The range 0 to 9 would do by itself, so the params flag alone causes the rejection.
         spa_pod_builder_add(&i.b, SPA_PROP_INFO_type, SPA_POD_CHOICE_RANGE_Int(1, 0, 9),
                             SPA_PROP_INFO_params, SPA_POD_Bool(true), 0);
         return i.Done();
       },
       false},
      {"an empty range",
       [](Info& i) {
         // The minimum 9 lies above the maximum 0, so no value could satisfy it.
         spa_pod_builder_add(&i.b, SPA_PROP_INFO_type, SPA_POD_CHOICE_RANGE_Int(1, 9, 0), 0);
         return i.Done();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Info for each case, because Done() has closed the previous one's object.
    Info info(SPA_PROP_gain);  // no description: the name comes from the key
    PropControl control;
    ASSERT_EQ(capture::ParsePropInfo(c.build(info), &control), c.shown);
    if (!c.shown) continue;
    EXPECT_EQ(control.info.id, static_cast<std::uint32_t>(SPA_PROP_gain));
    EXPECT_EQ(control.info.name, "Gain");
    EXPECT_EQ(control.info.type, c.type);
    EXPECT_EQ(control.kind, c.kind);
    EXPECT_EQ(control.info.minimum, c.minimum);
    EXPECT_EQ(control.info.maximum, c.maximum);
    EXPECT_EQ(control.info.value, c.value);
    EXPECT_EQ(control.info.decimals, c.decimals);
    EXPECT_EQ(control.info.menu, c.menu);
  }
}

// Writes a value with BuildPropsParam, reads it back with PropValue, then checks the type of the
// pod in between.
TEST(PipeWireControls, ValuesTravelInTheirOwnTypes) {
  // A custom key has no standard name, so the control's name has to come from the description.
  Info named(SPA_PROP_START_CUSTOM + 5, "Focus");
  spa_pod_builder_add(&named.b, SPA_PROP_INFO_type, SPA_POD_CHOICE_RANGE_Float(1.0f, 0.0f, 2.0f),
                      0);
  PropControl focus;
  ASSERT_TRUE(capture::ParsePropInfo(named.Done(), &focus));
  EXPECT_EQ(focus.info.name, "Focus");
  // Built by hand with just an id and a kind, which is enough here to write and read a value.
  PropControl mirror;
  mirror.info.id = SPA_PROP_START_CUSTOM + 6;
  mirror.kind = PropKind::kBool;
  PropControl mode;
  mode.info.id = SPA_PROP_START_CUSTOM + 7;
  mode.kind = PropKind::kId;

  struct Case {
    const PropControl* control;
    std::int64_t value;
  };
  // With two decimals, 137 stands for 1.37 and must survive the trip through a float unchanged.
  // Bool is tried with both 1 and 0, so a result stuck at either would show.
  for (const Case& c : {Case{&focus, 137}, Case{&mirror, 1}, Case{&mirror, 0}, Case{&mode, 6}}) {
    std::vector<std::uint8_t> buffer;
    const spa_pod* props = capture::BuildPropsParam(&buffer, *c.control, c.value);
    // Starts at a value no case uses, so an output left unwritten cannot pass for a match.
    std::int64_t back = -1;
    ASSERT_TRUE(capture::PropValue(props, *c.control, &back));
    EXPECT_EQ(back, c.value);
    // The node sees the type it announced.
    const spa_pod_prop* p = spa_pod_find_prop(props, nullptr, c.control->info.id);
    ASSERT_NE(p, nullptr);
    const std::uint32_t types[] = {SPA_TYPE_Float, SPA_TYPE_Bool, SPA_TYPE_Id};
    // Picks the expected type by the control's address: focus is Float, mirror is Bool, and mode,
    // the remaining one, is Id.
    EXPECT_EQ(p->value.type, types[c.control == &focus ? 0 : c.control == &mirror ? 1 : 2]);
  }
  // A value the Props param does not hold.
  std::vector<std::uint8_t> buffer;
  std::int64_t v = -1;
  // The param holds only mirror's property, so looking up focus has to report failure instead of
  // yielding a value.
  EXPECT_FALSE(capture::PropValue(capture::BuildPropsParam(&buffer, mirror, 1), focus, &v));
}

}  // namespace
