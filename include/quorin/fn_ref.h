//! @file
//! A non-owning reference to a callable, so that a short step handed to a
//! routine written once (a command exchange, a proxy request, a test seam)
//! costs no allocation and no template instantiation of the routine. The
//! callable must outlive the call it is passed to. (Exported because the proxy
//! classes' inline operations hand their steps to the one request algorithm
//! through it.)
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace qp {

template <class Sig>
class FnRef;
template <class R, class... A>
/// A non-owning reference to a callable of the signature R(A...): cheap to pass, valid only while
/// the callable it was made from lives.
class FnRef<R(A...)> {
  public:
    FnRef() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef>>>
    /// Refers to `f`, which must outlive every call through the reference.
    FnRef(F&& f)  // NOLINT(google-explicit-constructor): used as a parameter type
        : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, A... a) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
          }) {}
    /// True when it refers to a callable.
    explicit operator bool() const { return call_ != nullptr; }
    /// Calls the callable.
    R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

  private:
    void* obj_ = nullptr;
    R (*call_)(void*, A...) = nullptr;
};

}  // namespace qp
