// The controls of a PipeWire camera node.
#include "pipewire_controls.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <linux/videodev2.h>
#include <spa/debug/types.h>
#include <spa/param/param.h>
#include <spa/param/props.h>
#include <spa/param/type-info.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "pipewire_stream.h"

namespace capture {
namespace {

// The values of a type pod (a choice, or one plain value) as numbers of the
// dialog's units, with the type of the values.
struct Values {
  std::uint32_t type = 0;  // SPA_TYPE_*
  // SPA_CHOICE_None marks a plain value. Otherwise v[0] is the default, followed by the
  // alternatives of an enum, or by minimum, maximum and step.
  std::uint32_t choice = SPA_CHOICE_None;
  std::vector<double> v;
};

// An empty |v| is the failure sign callers test for: it comes back for strings and other types
// with no number in them, and when the body is too short for its type.
Values ReadValues(const spa_pod* pod) {
  Values out;
  std::uint32_t n = 0;
  const spa_pod* first = spa_pod_get_values(pod, &n, &out.choice);
  out.type = SPA_POD_TYPE(first);
  const std::uint32_t size = SPA_POD_BODY_SIZE(first);
  const auto* body = static_cast<const std::uint8_t*>(SPA_POD_BODY_CONST(first));
  for (std::uint32_t k = 0; k < n; ++k) {
    // The values of a choice lie back to back after one shared header, so value k starts k * size
    // bytes into the body.
    const std::uint8_t* at = body + static_cast<std::size_t>(k) * size;
    double v = 0;
    switch (out.type) {
      case SPA_TYPE_Bool:
      case SPA_TYPE_Int:
        if (size < 4) return {};
        v = *reinterpret_cast<const std::int32_t*>(at);
        break;
      case SPA_TYPE_Id:
        if (size < 4) return {};
        v = *reinterpret_cast<const std::uint32_t*>(at);
        break;
      case SPA_TYPE_Long:
        if (size < 8) return {};
        v = static_cast<double>(*reinterpret_cast<const std::int64_t*>(at));
        break;
      case SPA_TYPE_Float:
        if (size < 4) return {};
        v = *reinterpret_cast<const float*>(at);
        break;
      case SPA_TYPE_Double:
        if (size < 8) return {};
        v = *reinterpret_cast<const double*>(at);
        break;
      default:
        return {};
    }
    out.v.push_back(v);
  }
  return out;
}

// Turns a real value into the dialog's whole numbers: 0.5 with 2 decimals becomes 50. The result
// is held within the int range. NaN has to be caught first, because clamp lets it through and
// casting it to an integer is undefined.
std::int64_t Units(double v, int decimals) {
  const double scaled = std::round(v * std::pow(10.0, decimals));
  if (std::isnan(scaled)) return 0;  // a node's malformed value
  return static_cast<std::int64_t>(std::clamp(scaled, double{INT_MIN}, double{INT_MAX}));
}

// A label for a property without description or name: its id's short name.
std::string NameOfKey(std::uint32_t key) {
  // The lookup gives null for a key that is not in the table of known properties; the label then
  // carries the key's number.
  const char* name = spa_debug_type_find_short_name(spa_type_props, key);
  std::string s = name && *name ? name : "Property " + std::to_string(key);
  std::replace(s.begin(), s.end(), '_', ' ');
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

// Collects the fields in one pass, whatever their order, and decides what kind of control they
// make afterwards. |control| may be partly filled when this returns false, so a caller has to
// discard it then, as Query does.
bool ParsePropInfo(const spa_pod* param, PropControl* control) {
  if (!param || !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_PropInfo)) return false;
  bool haveId = false;
  std::uint32_t key = 0;
  const char* name = nullptr;
  const char* description = nullptr;
  const spa_pod* type = nullptr;
  const spa_pod* labels = nullptr;
  bool partOfParams = false;
  const spa_pod_prop* prop;
  SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(param), prop) {
    switch (prop->key) {
      case SPA_PROP_INFO_id:
        // An id of the wrong pod type leaves haveId false, and the property is refused below,
        // since without its key it could be neither read nor set.
        haveId = spa_pod_get_id(&prop->value, &key) == 0;
        break;
      case SPA_PROP_INFO_name:
        // The text stays inside |param|; it is copied when c.name is assigned. If this is not a
        // string, |name| stays null and the next fallback is used.
        spa_pod_get_string(&prop->value, &name);
        break;
      case SPA_PROP_INFO_description:
        spa_pod_get_string(&prop->value, &description);
        break;
      case SPA_PROP_INFO_type:
        type = &prop->value;
        break;
      case SPA_PROP_INFO_labels:
        if (spa_pod_is_struct(&prop->value)) labels = &prop->value;
        break;
      case SPA_PROP_INFO_params:
        spa_pod_get_bool(&prop->value, &partOfParams);
        break;
      default:
        break;
    }
  }
  if (!haveId || !type || partOfParams) return false;
  const Values values = ReadValues(type);
  if (values.v.empty()) return false;

  ControlInfo& c = control->info;
  c = ControlInfo{};
  c.id = key;
  c.name = description && *description ? description : name && *name ? name : NameOfKey(key);
  switch (values.type) {
    case SPA_TYPE_Int:
      control->kind = PropKind::kInt;
      break;
    case SPA_TYPE_Long:
      control->kind = PropKind::kLong;
      break;
    case SPA_TYPE_Float:
      control->kind = PropKind::kFloat;
      break;
    case SPA_TYPE_Double:
      control->kind = PropKind::kDouble;
      break;
    case SPA_TYPE_Bool:
      control->kind = PropKind::kBool;
      break;
    default:
      // Just SPA_TYPE_Id arrives here: ReadValues gives no values for types other than the six
      // handled in this function.
      control->kind = PropKind::kId;
      break;
  }
  const bool floating = control->kind == PropKind::kFloat || control->kind == PropKind::kDouble;

  // A boolean is a 0/1 switch whatever choice it comes as, so it is settled before the choice is
  // looked at.
  if (control->kind == PropKind::kBool) {
    c.type = V4L2_CTRL_TYPE_BOOLEAN;
    c.maximum = 1;
    c.defaultValue = values.v[0] != 0;
  } else if (!floating && (values.choice == SPA_CHOICE_Enum || labels)) {
    // A menu: the enum's alternatives (or the labelled values), named by
    // their labels where there are some.
    c.type = V4L2_CTRL_TYPE_MENU;
    // The first value is the default for an enum and for a plain value that has labels.
    c.defaultValue = static_cast<std::int64_t>(values.v[0]);
    std::vector<std::pair<std::int64_t, std::string>> named;
    if (labels) {
      const void* body = SPA_POD_BODY_CONST(labels);
      const std::uint32_t size = SPA_POD_BODY_SIZE(labels);
      const spa_pod* value = nullptr;
      // The struct alternates value, text, value, text. |value| holds the first half of a pair
      // until its text comes, and spa_pod_is_inside ends the walk at an item that would reach past
      // the struct.
      for (auto* item = static_cast<const spa_pod*>(body); spa_pod_is_inside(body, size, item);
           item = static_cast<const spa_pod*>(spa_pod_next(item))) {
        if (!value) {
          value = item;
          continue;
        }
        const Values v = ReadValues(value);
        const char* text = nullptr;
        // A pair with a value that is no number, or a text that is no string, is passed over.
        // |value| is reset all the same, so the following pairs stay in step.
        if (!v.v.empty() && spa_pod_get_string(item, &text) == 0 && text)
          named.emplace_back(static_cast<std::int64_t>(v.v[0]), text);
        value = nullptr;
      }
    }
    // The enum's alternatives; without an enum, the values that have labels.
    std::vector<std::int64_t> entries;
    // Starts at 1 because an enum repeats its default among the alternatives: the values 1, 0, 1,
    // 2 mean the default 1 and the entries 0, 1, 2.
    if (values.choice == SPA_CHOICE_Enum)
      for (std::size_t k = 1; k < values.v.size(); ++k)
        entries.push_back(static_cast<std::int64_t>(values.v[k]));
    // Also reached by an enum that holds nothing but its default.
    if (entries.empty())
      for (const auto& [v, text] : named) entries.push_back(v);
    for (std::int64_t v : entries) {
      // A value listed twice keeps its first place, so each menu entry has a value of its own.
      if (std::any_of(c.menu.begin(), c.menu.end(), [v](const auto& e) { return e.first == v; }))
        continue;
      auto label =
          std::find_if(named.begin(), named.end(), [v](const auto& e) { return e.first == v; });
      // An alternative without a label shows its number.
      c.menu.emplace_back(v, label != named.end() ? label->second : std::to_string(v));
    }
    if (c.menu.empty()) return false;
    c.minimum = c.menu.front().first;
    c.maximum = c.menu.back().first;
  } else if (values.choice == SPA_CHOICE_Range || values.choice == SPA_CHOICE_Step) {
    // Default, minimum and maximum must all be there, and in order, before they are read below.
    if (values.v.size() < 3 || values.v[2] < values.v[1]) return false;
    c.type = V4L2_CTRL_TYPE_INTEGER;
    if (floating) {
      const double range = values.v[2] - values.v[1];
      // Finer steps for narrower ranges: 0 to 1 gets 2 decimals and becomes 0 to 100, 0 to 100
      // gets 1 and becomes 0 to 1000, and anything wider than 1000 counts in whole units.
      // PropValue and BuildPropsParam scale by the same number.
      c.decimals = range <= 10 ? 2 : range <= 1000 ? 1 : 0;
    }
    c.defaultValue = Units(values.v[0], c.decimals);
    c.minimum = Units(values.v[1], c.decimals);
    c.maximum = Units(values.v[2], c.decimals);
    // A step finer than the decimals shown would round to 0: 0.001 with 2 decimals gives 0, which
    // is raised to 1.
    if (values.choice == SPA_CHOICE_Step && values.v.size() > 3)
      c.step = std::max<std::int64_t>(1, Units(values.v[3], c.decimals));
  } else {
    return false;  // a bare number: no range to show it in
  }
  // The default stands in until a Props param tells the current value.
  c.value = c.defaultValue;
  return true;
}

// Reads the value by the type it has in |props|, not by control.kind, and scales it like the
// limits from ParsePropInfo, so the two can be compared. |value| is left untouched on false.
bool PropValue(const spa_pod* props, const PropControl& control, std::int64_t* value) {
  if (!props || !spa_pod_is_object_type(props, SPA_TYPE_OBJECT_Props)) return false;
  const spa_pod_prop* prop = spa_pod_object_find_prop(
      reinterpret_cast<const spa_pod_object*>(props), nullptr, control.info.id);
  if (!prop) return false;
  const Values v = ReadValues(&prop->value);
  if (v.v.empty()) return false;
  *value = control.kind == PropKind::kBool ? (v.v[0] != 0 ? 1 : 0)
                                           : Units(v.v[0], control.info.decimals);
  return true;
}

// The pod returned lies inside |buffer|, so the buffer must live, unchanged, for as long as the
// pod is used.
const spa_pod* BuildPropsParam(std::vector<std::uint8_t>* buffer, const PropControl& control,
                               std::int64_t value) {
  buffer->assign(256, 0);
  spa_pod_builder b =
      SPA_POD_BUILDER_INIT(buffer->data(), static_cast<std::uint32_t>(buffer->size()));
  spa_pod_frame frame;
  spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
  spa_pod_builder_prop(&b, control.info.id, 0);
  // The reverse of Units: 50 with 2 decimals goes out as 0.5. Decimals are set for float and
  // double properties alone, so the other kinds send |value| as it is.
  const double real = static_cast<double>(value) / std::pow(10.0, control.info.decimals);
  switch (control.kind) {
    case PropKind::kInt:
      spa_pod_builder_int(&b, static_cast<std::int32_t>(value));
      break;
    case PropKind::kLong:
      spa_pod_builder_long(&b, value);
      break;
    case PropKind::kFloat:
      spa_pod_builder_float(&b, static_cast<float>(real));
      break;
    case PropKind::kDouble:
      spa_pod_builder_double(&b, real);
      break;
    case PropKind::kBool:
      spa_pod_builder_bool(&b, value != 0);
      break;
    case PropKind::kId:
      spa_pod_builder_id(&b, static_cast<std::uint32_t>(value));
      break;
  }
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
}

// The descriptions are read before the values because TakeProps looks up just the keys in props_.
// If the descriptions cannot be read the list is empty; if the values cannot, the controls keep
// their defaults.
std::vector<ControlInfo> PipeWireControlSource::Query() {
  props_.clear();
  std::vector<ControlInfo> controls;
  std::vector<std::vector<std::uint8_t>> infos, props;
  if (!stream_->ReadNodeParams(SPA_PARAM_PropInfo, &infos)) return controls;
  for (const auto& pod : infos) {
    PropControl c;
    if (!ParsePropInfo(reinterpret_cast<const spa_pod*>(pod.data()), &c)) continue;
    // The first description of a key wins, which keeps the list and props_ in agreement.
    if (!props_.emplace(c.info.id, c).second) continue;  // listed twice
    controls.push_back(c.info);
  }
  if (stream_->ReadNodeParams(SPA_PARAM_Props, &props) && !props.empty())
    TakeProps(reinterpret_cast<const spa_pod*>(props.back().data()));
  for (ControlInfo& c : controls) Refresh(c);
  return controls;
}

// Called from Query and, while following, on the PipeWire thread; the lock guards the value maps
// between the two.
void PipeWireControlSource::TakeProps(const spa_pod* props) {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, control] : props_) {
    std::int64_t v = 0;
    if (!PropValue(props, control, &v)) continue;
    const auto quiet = quietUntil_.find(key);
    // Within the quiet time an answer waits in heard_, a later one replacing it. Set to 40 and
    // answered with 35 after 50 ms, a property shows 40 until Settle moves the 35 over.
    if (quiet != quietUntil_.end() && now < quiet->second)
      heard_[key] = v;
    else
      values_[key] = v;
  }
}

void PipeWireControlSource::Settle(std::uint32_t key) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto quiet = quietUntil_.find(key);
    // An earlier timer has already ended the quiet time. Set at 0 and at 100 ms, a key has timers
    // at 305 and 405 ms; the first finds 95 ms left and starts another for 405, and whichever runs
    // second then stops here.
    if (quiet == quietUntil_.end()) return;
    const Clock::time_point now = Clock::now();
    if (now < quiet->second) {
      // Set again since (or the timer came early): look again when it is over.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(quiet->second - now);
      QTimer::singleShot(left + std::chrono::milliseconds(5), &timers_,
                         [this, key] { Settle(key); });
      return;
    }
    // Erased even without an answer, so that a late one goes straight into values_.
    quietUntil_.erase(quiet);
    const auto answer = heard_.find(key);
    if (answer == heard_.end()) return;  // no answer yet: it shows when it comes
    values_[key] = answer->second;
    heard_.erase(answer);
  }
  // Called after the lock is released: a callback that calls Refresh would otherwise lock the same
  // mutex twice and hang.
  if (changed_) changed_(-1);
}

bool PipeWireControlSource::Refresh(ControlInfo& control) {
  if (stream_->Gone()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(control.id);
  // What the node told, or what was set here since; else nobody knows.
  control.valueUnknown = it == values_.end();
  if (it != values_.end()) control.value = it->second;
  return true;
}

bool PipeWireControlSource::Set(const ControlInfo& control, std::int64_t value) {
  auto it = props_.find(control.id);
  if (it == props_.end()) {
    errno = EINVAL;
    return false;
  }
  // A real |value| counts in |control|'s units, which may be finer than ours.
  PropControl prop = it->second;
  if (prop.kind == PropKind::kFloat || prop.kind == PropKind::kDouble)
    prop.info.decimals = control.decimals;
  std::vector<std::uint8_t> buffer;
  if (!stream_->SetNodeParam(SPA_PARAM_Props, BuildPropsParam(&buffer, prop, value))) {
    errno = ENODEV;
    return false;
  }
  if (prop.info.decimals != it->second.info.decimals)
    value = Units(static_cast<double>(value) / std::pow(10.0, prop.info.decimals),
                  it->second.info.decimals);
  // Shown at once; the node's own answer (its Props) follows and corrects
  // a value it clamped or refused, once answers to earlier changes are over.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[control.id] = value;
    quietUntil_[control.id] = Clock::now() + kSettle;
    heard_.erase(control.id);
  }
  const std::uint32_t key = control.id;
  QTimer::singleShot(kSettle + std::chrono::milliseconds(5), &timers_,
                     [this, key] { Settle(key); });
  return true;
}

bool PipeWireControlSource::Follow(std::vector<ControlInfo>*, std::function<void(int)> changed) {
  Unfollow();
  following_ = true;
  changed_ = std::move(changed);
  // The number tells this following from others. Follow, Unfollow and Follow again give 1, 2 and
  // 3, so a report queued under 1 no longer matches and is dropped.
  const unsigned follow = ++follows_;
  // Runs on the PipeWire thread: keeps the values, and only posts the news,
  // which is dropped when the following it belongs to has ended.
  stream_->WatchNodeParam(SPA_PARAM_Props, [this, follow](const spa_pod* props) {
    // Stored before the report is posted, so a Refresh made in answer to it finds the new values.
    TakeProps(props);
    QMetaObject::invokeMethod(
        &timers_,
        [this, follow] {
          if (following_ && follow == follows_ && changed_) changed_(-1);
        },
        Qt::QueuedConnection);
  });
  return true;
}

// The destructor calls this as well, so the watch that captured |this| is taken back before the
// members are destroyed.
void PipeWireControlSource::Unfollow() {
  if (!following_) return;
  stream_->WatchNodeParam(SPA_PARAM_Props, nullptr);
  following_ = false;
  // Makes reports that are already queued out of date.
  ++follows_;
  changed_ = nullptr;
}

}  // namespace capture
