/*
 * Sorts Drive answers into rate limits and passing failures and keeps one shared wait for every
 * client using a TDriveBackoff. Failures call RateLimited or PassingFailure, which set the
 * deadline under the lock; WaitTurn blocks callers until it passes; Succeeded resets the doubling
 * level.
 */
#include "google/DriveBackoff.h"

#include "foundation/JsonText.h"

#include <algorithm>
#include <cmath>

namespace calvora {

bool IsRateLimitAnswer(int Status, const std::string& Body) {
  if (Status == 429) return true;
  if (Status != 403) return false;
  TJson answer;
  // Any 403 whose body is not JSON of the form error.errors[] with a rate-limit reason counts as a
  // refusal, not a limit.
  if (!TryParseJson(Body, answer) || !answer.is_object()) return false;
  auto error = answer.find("error");
  if (error == answer.end() || !error->is_object()) return false;
  auto errors = error->find("errors");
  if (errors == error->end() || !errors->is_array()) return false;
  for (const TJson& item : *errors) {
    if (!item.is_object()) continue;
    const std::string reason = JsonMemberText(item, "reason");
    if (reason == "rateLimitExceeded" || reason == "userRateLimitExceeded") return true;
  }
  return false;
}

bool IsPassingFailureStatus(int Status) { return Status == 500 || Status == 502 || Status == 503 || Status == 504; }

TDriveBackoff::TDriveBackoff(const TClock& Clock) : FClock(Clock), FRandom(std::random_device{}()) {}

// Treats Clock.Now() as days and converts it to milliseconds.
std::int64_t TDriveBackoff::NowMs() const { return std::llround(FClock.Now() * 86400000.0); }

void TDriveBackoff::WaitTurn() {
  for (;;) {
    std::int64_t wait = 0;
    {
      std::lock_guard<std::mutex> guard(FLock);
      // The lock is held only to read the deadline, so other clients can extend it during the
      // sleep; the loop rechecks after each sleep.
      wait = FUntilMs - NowMs();
    }
    if (wait <= 0) return;
    FClock.SleepMs(wait);
  }
}

void TDriveBackoff::RateLimited() {
  std::lock_guard<std::mutex> guard(FLock);
  Hold(FLevel);
}

void TDriveBackoff::PassingFailure(int Attempt) {
  std::lock_guard<std::mutex> guard(FLock);
  // Attempt 3 with FLevel 0 holds at level 2: a 4000 ms base plus jitter.
  Hold(std::max(FLevel, Attempt - 1));
}

void TDriveBackoff::Hold(int Level) {
  const std::int64_t now = NowMs();
  // The answers of requests sent together arrive together: one wait for
  // all of them, not one doubling each.
  if (now < FUntilMs) return;
  // Level 3 gives 1000 << 3 = 8000 ms; level 5 or higher is capped at 32000. A jitter of 0 to 1000
  // ms is then added.
  const std::int64_t base = std::min(kLongestWaitMs, kFirstWaitMs << std::min(Level, 5));
  FLevel = std::min(Level + 1, 6);
  std::uniform_int_distribution<std::int64_t> jitter(0, kFirstWaitMs);
  FUntilMs = now + base + jitter(FRandom);
}

void TDriveBackoff::Succeeded() {
  std::lock_guard<std::mutex> guard(FLock);
  // A success that arrives while a wait is in force keeps the level, so the next limit still
  // doubles.
  if (NowMs() >= FUntilMs) FLevel = 0;
}

}  // namespace calvora
