#include "ui/orlix/images/Orlix.FrameBudget.h"

#include <utility>

namespace {

thread_local TOrlixFrameBudgetScope* CurrentScope = nullptr;

}  // namespace

bool TOrlixFrameBudget::Take(uint64_t bytes, bool force) {
  uint64_t used = used_.load();
  for (;;) {
    if (!force && (bytes > limit_ || used > limit_ - bytes)) return false;
    if (used_.compare_exchange_weak(used, used + bytes)) return true;
  }
}

void TOrlixFrameBudget::Give(uint64_t bytes) { used_.fetch_sub(bytes); }

TOrlixFrameCharge& TOrlixFrameCharge::operator=(TOrlixFrameCharge&& other) noexcept {
  if (this != &other) {
    Release();
    Swap(other);
  }
  return *this;
}

void TOrlixFrameCharge::Release() {
  if (budget_ && bytes_ > 0) budget_->Give(bytes_);
  budget_.reset();
  bytes_ = 0;
}

void TOrlixFrameCharge::Swap(TOrlixFrameCharge& other) noexcept {
  std::swap(budget_, other.budget_);
  std::swap(bytes_, other.bytes_);
}

TOrlixFrameBudgetScope::TOrlixFrameBudgetScope(std::shared_ptr<TOrlixFrameBudget> budget)
    : budget_(std::move(budget)), outer_(CurrentScope) {
  if (budget_) {
    const uint64_t used = budget_->Used(), limit = budget_->Limit();
    later_ = used < limit ? (limit - used) / 2 : 0;
  }
  CurrentScope = this;
}

TOrlixFrameBudgetScope::~TOrlixFrameBudgetScope() {
  if (budget_ && taken_ > 0) budget_->Give(taken_);
  CurrentScope = outer_;
}

TOrlixFrameBudgetScope* TOrlixFrameBudgetScope::Current() { return CurrentScope; }

bool TOrlixFrameBudgetScope::Charge(uint64_t bytes, bool first) {
  if (!budget_) return true;
  if (!first && (bytes > later_ || takenLater_ > later_ - bytes)) return false;
  if (!budget_->Take(bytes, first)) return false;
  taken_ += bytes;
  if (!first) takenLater_ += bytes;
  return true;
}

TOrlixFrameCharge TOrlixFrameBudgetScope::Settle(uint64_t kept) {
  if (!budget_) return {};
  if (kept > taken_) {
    budget_->Take(kept - taken_, true);  // frames a decoder made without AddRawFrame (a still picture)
  } else {
    budget_->Give(taken_ - kept);
  }
  taken_ = takenLater_ = 0;
  return TOrlixFrameCharge(budget_, kept);
}
