/*
 * Turns page, renderer and web view events into decisions on what to do next and how long to wait,
 * without carrying them out. Lost renderers, lasting hangs and lost web views share one list of
 * recent failures, which separates an isolated failure from a repeated one. Failed loads bypass
 * that list and go offline at once. A waiting retry ends in retry_due, unless page_loaded cancels
 * it first.
 */
#include "shell/recovery.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace shell {

const RecoveryPolicy& default_recovery_policy() noexcept {
  static const RecoveryPolicy policy;
  return policy;
}

RecoveryEntry::RecoveryEntry(RecoveryPolicy policy, Clock clock)
    : policy_(policy), clock_(std::move(clock)) {}

RecoveryEntry::TimePoint RecoveryEntry::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// The wait grows by the factor with each call: 1 s initially, factor 2 and a 60 s maximum give 1,
// 2, 4, 8, 16, 32, then 60 s. A factor below 1 counts as 1, so waits never shrink.
std::chrono::milliseconds RecoveryEntry::next_retry_delay() {
  const double initial = static_cast<double>(policy_.initial_delay.count());
  const double longest = static_cast<double>(policy_.maximum_delay.count());
  // Capped before it can overflow: the exponent stops growing once the maximum is reached.
  const double wait = std::min(
      longest, initial * std::pow(std::max(policy_.factor, 1.0),
                                  static_cast<double>(std::min<std::size_t>(retries_, 64))));
  ++retries_;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(wait));
}

// Counts within a sliding window. With a memory of 60 s and a threshold of 3, failures at 0, 30
// and 70 s leave two at the last call, because the first has expired; the result is false.
bool RecoveryEntry::count_failure() {
  const TimePoint at = now();
  std::erase_if(failures_, [&](TimePoint then) { return at - then >= policy_.failure_memory; });
  failures_.push_back(at);
  return failures_.size() >= policy_.failures_to_offline;
}

RecoveryDecision RecoveryEntry::load_failed() {
  offline_ = true;
  offline_committed_ = false;
  retry_waiting_ = true;
  return {RecoveryAction::show_offline, next_retry_delay(), false};
}

RecoveryDecision RecoveryEntry::load_aborted(bool page_shown) {
  if (page_shown) return {};
  return load_failed();
}

RecoveryDecision RecoveryEntry::renderer_gone() {
  hung_since_.reset();
  hung_last_.reset();
  if (!count_failure()) return {RecoveryAction::reload, {}, false};
  if (offline_ && !offline_committed_) {
    // Not even the offline page could show: a renderer that cannot start at all would be started
    // again and again at once. Nothing shows until the wait is over.
    retry_waiting_ = true;
    return {RecoveryAction::retry_later, next_retry_delay(), false};
  }
  return load_failed();
}

RecoveryDecision RecoveryEntry::renderer_hung() {
  const TimePoint at = now();
  // Reports further apart than the gap belong to separate hangs. With a 10 s grace and a 5 s gap,
  // reports at 0, 4 and 8 s return 10, 6 and 2 s left; one at 12 s counts as a lost renderer.
  if (!hung_since_ || (hung_last_ && at - *hung_last_ > policy_.hang_report_gap)) {
    hung_since_ = at;
  }
  hung_last_ = at;
  const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(at - *hung_since_);
  if (lasted < policy_.hang_grace)
    return {RecoveryAction::none, policy_.hang_grace - lasted, false};
  return renderer_gone();
}

RecoveryDecision RecoveryEntry::web_view_gone() {
  hung_since_.reset();
  hung_last_.reset();
  creation_failures_ = 0;
  const bool offline = count_failure();
  return {RecoveryAction::recreate, {}, offline};
}

RecoveryDecision RecoveryEntry::creation_failed(CreationFailure failure) {
  ++creation_failures_;
  if (creation_failures_ >= policy_.creation_attempts) return {RecoveryAction::give_up, {}, false};
  // Doubles per failure in a row: one, two, then four times the base delay. The shift stops at 16.
  const auto wait =
      policy_.creation_delay * (1LL << std::min<std::size_t>(creation_failures_ - 1, 16));
  const auto action = failure == CreationFailure::environment ? RecoveryAction::recreate
                                                              : RecoveryAction::retry_creation;
  return {action, std::chrono::duration_cast<std::chrono::milliseconds>(wait), false};
}

void RecoveryEntry::page_loaded() {
  offline_ = false;
  offline_committed_ = false;
  retry_waiting_ = false;
  hung_since_.reset();
  hung_last_.reset();
  // A page that loads and then kills its renderer again keeps lengthening the wait.
  const TimePoint at = now();
  std::erase_if(failures_, [&](TimePoint then) { return at - then >= policy_.failure_memory; });
  // Failed loads are not in the list, so after those alone a successful load resets the wait at
  // once.
  if (failures_.empty()) retries_ = 0;
}

void RecoveryEntry::offline_page_shown() {
  if (offline_) offline_committed_ = true;
}

void RecoveryEntry::created() { creation_failures_ = 0; }

RecoveryDecision RecoveryEntry::network_state(bool online) {
  // The new state is stored before any return. The first report has no earlier state and so never
  // counts as a return.
  const std::optional<bool> before = std::exchange(online_, online);
  // Only a return counts: a system that says online all along says nothing about the site.
  if (!online || before != false || !retry_waiting_) return {};
  return {RecoveryAction::retry_later, policy_.network_settle, false};
}

RecoveryDecision RecoveryEntry::retry_due() {
  // Clearing the flag here lets only one of several pending timers cause a reload; later ones get
  // an empty decision.
  if (!std::exchange(retry_waiting_, false)) return {};
  // The page is loading again, not the offline page.
  offline_ = false;
  offline_committed_ = false;
  return {RecoveryAction::reload, {}, false};
}

std::string recovery_failed_message(std::string_view product, std::string_view what) {
  std::string text(product);
  text += " kan de pagina niet meer tonen: ";
  text += what;
  text += ". Het programma wordt afgesloten; start het opnieuw.";
  return text;
}

}  // namespace shell
