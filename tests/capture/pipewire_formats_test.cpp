// The rate asked of a PipeWire camera node, whatever form its rates take: the
// node's own default may be its slowest rate, so it is never left to choose.

#include "pipewire_formats.h"

#include <linux/videodev2.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace capture {
namespace {

// One EnumFormat object of YUY2 at 640x480, its rates added by |rates|.
std::vector<FormatOption> Offer(const std::function<void(spa_pod_builder*)>& rates) {
  // The pod lives in this local array, so it is parsed before the function returns and only the
  // options leave.
  std::uint8_t storage[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_rectangle size = SPA_RECTANGLE(640, 480);
  spa_pod_frame frame;
  spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                      SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2),
                      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
  // Runs while the object is still open, so the rates become properties of the same format; after
  // the pop it would be too late.
  rates(&b);
  auto* param = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
  std::vector<FormatOption> options;
  AddEnumFormat(param, &options);
  return options;
}

// The framerate that BuildFormat asks for: a fixed value, or 0/0 for a range.
spa_fraction Asked(const FormatOption& option) {
  std::uint8_t storage[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* format = BuildFormat(&b, option);
  const spa_pod_prop* prop = spa_pod_find_prop(format, nullptr, SPA_FORMAT_VIDEO_framerate);
  // No framerate property at all also counts as leaving the rate to the node.
  if (!prop) return SPA_FRACTION(0, 0);
  std::uint32_t count = 0, choice = 0;
  // Unwraps a choice to its first value and reports its kind; a plain value comes back as
  // SPA_CHOICE_None, the one form that counts as fixed.
  const spa_pod* v = spa_pod_get_values(&prop->value, &count, &choice);
  if (choice != SPA_CHOICE_None) return SPA_FRACTION(0, 0);
  // Returned by value, since the pod lies in this function's own storage.
  return *static_cast<const spa_fraction*>(SPA_POD_BODY_CONST(v));
}

TEST(PipeWireFormats, RateIsThirtyOrTheNearestOfferedInEveryForm) {
  // The pod macros take pointers to fractions, so each rate is a named variable that the cases'
  // lambdas capture by reference.
  const spa_fraction r1 = SPA_FRACTION(1, 1), r5 = SPA_FRACTION(5, 1), r15 = SPA_FRACTION(15, 1),
                     r25 = SPA_FRACTION(25, 1), r30 = SPA_FRACTION(30, 1),
                     r60 = SPA_FRACTION(60, 1), ntsc = SPA_FRACTION(30000, 1001),
                     r0 = SPA_FRACTION(0, 1);
  struct Case {
    const char* name;
    std::function<void(spa_pod_builder*)> rates;
    spa_fraction want;  // 0/0: the node chooses
    bool has30;
    double maxFps;
  } cases[] = {
      {"fixed 30",
       [&](auto* b) {
         spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&r30), 0);
       },
       r30, true, 30},
      {"fixed 15",
       [&](auto* b) {
         spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&r15), 0);
       },
       r15, false, 15},
      {"list lowest first, lowest the default",
       [&](auto* b) {
         // The count of 5 includes the default, so the list offers 1, 5, 15 and 25. The nearest to
         // 30 is 25; following the default would give one frame per second.
         spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate,
                             SPA_POD_CHOICE_ENUM_Fraction(5, &r1, &r1, &r5, &r15, &r25), 0);
       },
       r25, false, 25},
      {"list with 30 as the default only",
       [&](auto* b) {
         // Here 30 stands only in the default's place and the alternatives are 5 and 15, so the
         // default has to count as an offered rate.
         spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate,
                             SPA_POD_CHOICE_ENUM_Fraction(3, &r30, &r5, &r15), 0);
       },
       r30, true, 30},
      {"list above and below 30",
       [&](auto* b) {
         // 25 is 5 away from 30 and 60 is 30 away, so 25 is asked for while maxFps still reports
         // 60.
         spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate,
                             SPA_POD_CHOICE_ENUM_Fraction(4, &r60, &r60, &r25, &r5), 0);
       },
       r25, false, 60},
      {"range from 1 with 1 the default",
       [&](auto* b) {
         // 30 is none of the three values written, but it lies between 1 and 60, so it can be
         // asked for.
         spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate,
                             SPA_POD_CHOICE_RANGE_Fraction(&r1, &r1, &r60), 0);
       },
       r30, true, 60},
      {"range below 30",
       [&](auto* b) {
         // 30 lies above the range, so the request stops at its upper end, 25.
         spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate,
                             SPA_POD_CHOICE_RANGE_Fraction(&r5, &r5, &r25), 0);
       },
       r25, false, 25},
      {"range up to 29.97",
       [&](auto* b) {
         // 30000/1001 is about 29.97, so the upper end is asked for as that exact fraction, and it
         // still counts as having 30 fps.
         spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate,
                             SPA_POD_CHOICE_RANGE_Fraction(&r1, &r1, &ntsc), 0);
       },
       ntsc, true, 30000.0 / 1001},
      {"variable rate with a maximum",
       [&](auto* b) {
         // A framerate of 0/1 marks a variable rate. The maximum then supplies maxFps and
         // has30fps, but no rate is asked for.
         spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&r0),
                             SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_Fraction(&r30), 0);
       },
       SPA_FRACTION(0, 0), true, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FormatOption> options = Offer(c.rates);
    // Has to stop the test on failure, since options[0] is read next.
    ASSERT_EQ(options.size(), 1u);
    const FormatOption& o = options[0];
    EXPECT_EQ(o.pixelFormat, V4L2_PIX_FMT_YUYV);
    EXPECT_EQ(o.has30fps, c.has30);
    EXPECT_DOUBLE_EQ(o.maxFps, c.maxFps);
    EXPECT_EQ(o.rateNum, c.want.num);
    EXPECT_EQ(o.rateDen, c.want.denom);
    // The rate is checked twice: as stored in the option above, and here as it ends up in the
    // format built from it.
    const spa_fraction asked = Asked(o);
    EXPECT_EQ(asked.num, c.want.num);
    EXPECT_EQ(asked.denom, c.want.denom);
  }
}

}  // namespace
}  // namespace capture
