// An owned JNI local reference, deleted when the holder goes out of scope.
//
//   LocalRef<jclass> cls(env, env->FindClass("java/lang/String"));
//   if (!cls) ...
//
// Deleting is allowed with an exception pending, so a holder may end on any path.
#pragma once

#include <jni.h>

#include <type_traits>

namespace quillmar {

template <typename T = jobject>
class LocalRef {
 public:
  LocalRef() = default;
  LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  ~LocalRef() { reset(); }

  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;

  LocalRef(LocalRef&& other) noexcept : env_(other.env_), ref_(other.release()) {}

  // A jstring holder becomes a jobject holder, and so on up the hierarchy;
  // implicit like the conversion of the references themselves.
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, T>>>
  // cppcheck-suppress noExplicitConstructor
  LocalRef(LocalRef<U>&& other) noexcept : env_(other.env()), ref_(other.release()) {}
  LocalRef& operator=(LocalRef&& other) noexcept {
    if (this != &other) {
      reset();
      env_ = other.env_;
      ref_ = other.release();
    }
    return *this;
  }

  T get() const { return ref_; }
  JNIEnv* env() const { return env_; }
  explicit operator bool() const { return ref_ != nullptr; }

  // Hands the reference to the caller, who deletes it.
  [[nodiscard]] T release() {
    T ref = ref_;
    ref_ = nullptr;
    return ref;
  }

  void reset() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    ref_ = nullptr;
  }

 private:
  JNIEnv* env_ = nullptr;
  T ref_ = nullptr;
};

}  // namespace quillmar
