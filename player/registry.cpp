/*
 * Keeps services grouped by class id, in the order they were added, and hands them out by class
 * and index. It also keeps a bounded stack of call labels, on which enter and leave must be
 * paired.
 */
#include "player/registry.h"

namespace ostrandel {

namespace {
constexpr std::size_t label_room = 64;
}

registry::registry() {
  // Reserved up front so that call_stack_enter, which is noexcept, never has to grow the vector.
  labels_.reserve(label_room);
}

registry::~registry() {
  clear();
}

void registry::add(const guid& cls, service_ptr<service_base> service) {
  for (auto& e : classes_)
    if (e->cls == cls) {
      e->services.push_back(std::move(service));
      return;
    }
  // Allocated separately because find_class gives out its address, which must survive growth of
  // classes_.
  auto e = std::make_unique<class_entry>();
  e->cls = cls;
  e->services.push_back(std::move(service));
  classes_.push_back(std::move(e));
}

void registry::clear() noexcept {
  while (!classes_.empty()) {
    auto& services = classes_.back()->services;
    // Services go one at a time, the last added first.
    while (!services.empty())
      services.pop_back();
    classes_.pop_back();
  }
}

const service_class* registry::find_class(const guid& cls) {
  for (auto& e : classes_)
    if (e->cls == cls) return reinterpret_cast<const service_class*>(e.get());
  return nullptr;
}

bool registry::create_instance(const service_class* cls, std::uint32_t index,
                               service_ptr<service_base>& out) {
  const auto* e = reinterpret_cast<const class_entry*>(cls);
  // A null class or an index past the end returns false and leaves `out` alone.
  if (!e || index >= e->services.size()) return false;
  out = e->services[index];
  return true;
}

void registry::call_stack_enter(const char* label) noexcept {
  if (labels_.size() < label_room)
    labels_.push_back(label ? label : "");
  else
    ++labels_too_deep_;
}

void registry::call_stack_leave() noexcept {
  // Undoes the uncounted depth first: after 66 enters, two leaves bring the counter to 0 before a
  // stored label is popped.
  if (labels_too_deep_ > 0)
    --labels_too_deep_;
  else if (!labels_.empty())
    labels_.pop_back();
}

}  // namespace ostrandel
