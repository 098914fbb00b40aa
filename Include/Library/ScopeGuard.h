// Runs a callback on every way out of a scope, unless cancelled first.
//
//   EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
//   SCOPE_GUARD Restore([&] { gBS->RestoreTPL(OldTpl); });
//
// Header-only and freestanding: product images and the host platform both use it.
#pragma once

template <typename CALLBACK> class SCOPE_GUARD {
public:
  explicit SCOPE_GUARD(CALLBACK Callback) : mCallback(Callback) {}
  ~SCOPE_GUARD() {
    if (mArmed) {
      mCallback();
    }
  }
  SCOPE_GUARD(const SCOPE_GUARD &) = delete;
  SCOPE_GUARD &operator=(const SCOPE_GUARD &) = delete;

  // The work is done another way (ownership passed on, a commit succeeded).
  void Cancel() { mArmed = false; }

private:
  CALLBACK mCallback;
  bool mArmed = true;
};
