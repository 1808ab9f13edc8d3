#pragma once

#include <utility>

#include "host/guid.h"

namespace ostrandel {

template <class T>
class service_ptr;

// Every service the player and the component exchange. The three operations are the first
// entries of every service's table; the order is part of the contract.
class service_base {
 public:
  // Both return the new count; static services answer 1 and never go away.
  virtual int service_release() noexcept = 0;
  virtual int service_add_ref() noexcept = 0;
  // On a class this object answers: takes a reference, stores itself in `out` (releasing what
  // `out` held) and returns true. Otherwise returns false and leaves `out` alone.
  virtual bool service_query(service_ptr<service_base>& out, const guid& cls) = 0;

 protected:
  ~service_base() = default;
};

// Holds one reference to a service.
template <class T>
class service_ptr {
 public:
  service_ptr() noexcept = default;
  service_ptr(T* p) noexcept : p_(p) {  // NOLINT: a raw pointer converts, taking a reference
    if (p_) p_->service_add_ref();
  }
  service_ptr(const service_ptr& o) noexcept : service_ptr(o.p_) {}
  service_ptr(service_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~service_ptr() { release(); }

  service_ptr& operator=(const service_ptr& o) noexcept {
    service_ptr copy(o);
    swap(copy);
    return *this;
  }
  service_ptr& operator=(service_ptr&& o) noexcept {
    service_ptr moved(std::move(o));
    swap(moved);
    return *this;
  }

  // Takes over a reference the caller already holds.
  void attach(T* p) noexcept {
    release();
    p_ = p;
  }
  T* detach() noexcept { return std::exchange(p_, nullptr); }
  void release() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->service_release();
  }
  void swap(service_ptr& o) noexcept { std::swap(p_, o.p_); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Asks `obj` for interface T (identified by T::class_guid). Services use single inheritance,
// so the service_base pointer stored by the query is also the T pointer.
template <class T>
bool service_query_as(service_base* obj, service_ptr<T>& out) {
  service_ptr<service_base> found;
  if (!obj || !obj->service_query(found, T::class_guid)) return false;
  out.attach(static_cast<T*>(found.detach()));
  return true;
}

}  // namespace ostrandel
