/*
 * Describes a camera node's four controls as SPA pods and takes changes to them back.
 * BuildPropInfo announces each control's type, default and limits, BuildProps writes the current
 * values under the same ids, and ApplyProps merges a received Props object into the caller's
 * Controls. Nothing is kept here: the values live in that struct, and the pods in the memory of
 * the caller's builder.
 */
#include "pwcam_props.h"

#include <spa/param/param.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <algorithm>

namespace pwcam {

// The header spells the id as a number and includes no SPA header; this stops the build if the two
// ever differ.
static_assert(Controls::kMirror == SPA_PROP_START_CUSTOM + 1);

namespace {

// Built by hand with frames because the labels are a struct nested in the object; the frames must
// be popped in reverse order. In the enum choice the first value is the default, so 4 counts the
// default 1 plus the alternatives 0, 1 and 2.
const spa_pod* menuInfo(spa_pod_builder* b) {
  spa_pod_frame object, labels;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_PropInfo, SPA_PARAM_PropInfo);
  spa_pod_builder_add(b, SPA_PROP_INFO_id, SPA_POD_Id(Controls::kPowerLine), SPA_PROP_INFO_name,
                      SPA_POD_String("power_line_frequency"), SPA_PROP_INFO_description,
                      SPA_POD_String("Power Line Frequency"), SPA_PROP_INFO_type,
                      SPA_POD_CHOICE_ENUM_Int(4, 1, 0, 1, 2), 0);
  spa_pod_builder_prop(b, SPA_PROP_INFO_labels, 0);
  spa_pod_builder_push_struct(b, &labels);
  const char* names[] = {"Disabled", "50 Hz", "60 Hz"};
  // Labels are pairs of value and text, so i must match the alternatives above: 1 goes with "50
  // Hz".
  for (int i = 0; i < 3; ++i) {
    spa_pod_builder_int(b, i);
    spa_pod_builder_string(b, names[i]);
  }
  spa_pod_builder_pop(b, &labels);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object));
}

// A number of any numeric type, as setters do not all use the type announced.
bool number(const spa_pod* pod, double* out) {
  // Each getter succeeds only on its own pod type, so the first match wins; a pod that is not a
  // number gives false.
  std::int32_t i = 0;
  std::int64_t l = 0;
  float f = 0;
  if (spa_pod_get_int(pod, &i) == 0)
    *out = i;
  else if (spa_pod_get_long(pod, &l) == 0)
    *out = static_cast<double>(l);
  else if (spa_pod_get_float(pod, &f) == 0)
    *out = f;
  else
    return spa_pod_get_double(pod, out) == 0;
  return true;
}

}  // namespace

// The defaults repeat the initializers in Controls, so change both together. The pointers stored
// refer to the builder's buffer, which must outlive their use.
int BuildPropInfo(spa_pod_builder* b, const spa_pod** params) {
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_PropInfo, SPA_PARAM_PropInfo, SPA_PROP_INFO_id,
      SPA_POD_Id(SPA_PROP_brightness), SPA_PROP_INFO_description, SPA_POD_String("Brightness"),
      SPA_PROP_INFO_type, SPA_POD_CHOICE_STEP_Int(128, 0, 255, 1)));
  // Named only: the reader makes its label from the name.
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_PropInfo, SPA_PARAM_PropInfo, SPA_PROP_INFO_id,
      SPA_POD_Id(SPA_PROP_contrast), SPA_PROP_INFO_name, SPA_POD_String("Contrast"),
      SPA_PROP_INFO_type, SPA_POD_CHOICE_RANGE_Float(1.0f, 0.0f, 2.0f)));
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_PropInfo, SPA_PARAM_PropInfo, SPA_PROP_INFO_id,
      SPA_POD_Id(Controls::kMirror), SPA_PROP_INFO_description, SPA_POD_String("Mirror"),
      SPA_PROP_INFO_type, SPA_POD_CHOICE_Bool(false)));
  params[3] = menuInfo(b);
  return 4;
}

const spa_pod* BuildProps(spa_pod_builder* b, const Controls& c) {
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props, SPA_PROP_brightness, SPA_POD_Int(c.brightness),
      SPA_PROP_contrast, SPA_POD_Float(c.contrast), Controls::kMirror, SPA_POD_Bool(c.mirror),
      Controls::kPowerLine, SPA_POD_Int(c.powerLine)));
}

// A Props object may carry only some controls; those it leaves out keep their values. Null or
// another object type changes nothing.
bool ApplyProps(const spa_pod* props, Controls* c) {
  if (!props || !spa_pod_is_object_type(props, SPA_TYPE_OBJECT_Props)) return false;
  const Controls before = *c;
  const auto* object = reinterpret_cast<const spa_pod_object*>(props);
  const spa_pod_prop* prop;
  SPA_POD_OBJECT_FOREACH(object, prop) {
    double v = 0;
    bool on = false;
    switch (prop->key) {
      case SPA_PROP_brightness:
        // Clamped before rounding to the nearest integer: 127.6 becomes 128, and 300 becomes 255,
        // as the cast drops the half added.
        if (number(&prop->value, &v))
          c->brightness = static_cast<std::int32_t>(std::clamp(v, 0.0, 255.0) + 0.5);
        break;
      case SPA_PROP_contrast:
        if (number(&prop->value, &v)) c->contrast = static_cast<float>(std::clamp(v, 0.0, 2.0));
        break;
      case Controls::kMirror:
        if (spa_pod_get_bool(&prop->value, &on) == 0) c->mirror = on;
        break;
      case Controls::kPowerLine:
        // Not clamped, since 3 would then select 60 Hz; 3 or 1.5 leaves the old choice standing.
        if (number(&prop->value, &v) && (v == 0 || v == 1 || v == 2))
          c->powerLine = static_cast<std::int32_t>(v);
        break;
      default:
        break;
    }
  }
  // Compares stored results, not requests: asking for brightness 300 when it is already 255 counts
  // as no change.
  return c->brightness != before.brightness || c->contrast != before.contrast ||
         c->mirror != before.mirror || c->powerLine != before.powerLine;
}

}  // namespace pwcam
