#pragma once
// Drive's rate limits and passing failures, met by several clients at once:
// one answer 429 (or 403 with a rate-limit reason), one 500, 502, 503 or
// 504, or one dropped connection holds back every client that shares the
// back-off, for a wait that doubles with each failure met in a row (1, 2, 4,
// 8, 16 s, with random jitter so the clients do not come back in step).
#include "foundation/Clock.h"

#include <cstdint>
#include <mutex>
#include <random>
#include <string>

namespace calvora {

// 429, or 403 whose error reason is "rateLimitExceeded" or
// "userRateLimitExceeded" (403 also means a refused permission or a full
// Drive, which no waiting mends).
bool IsRateLimitAnswer(int Status, const std::string& Body);
// 500, 502, 503 and 504: Drive's own trouble, which passes.
bool IsPassingFailureStatus(int Status);

class TDriveBackoff {
 public:
  static constexpr std::int64_t kFirstWaitMs = 1000;
  static constexpr std::int64_t kLongestWaitMs = 32000;
  // How often one request is sent while it meets rate limits or passing
  // failures.
  static constexpr int kAttempts = 5;

  explicit TDriveBackoff(const TClock& Clock);

  // Blocks while a wait is in force.
  void WaitTurn();
  // A rate-limit answer: starts the next, longer wait unless one that began
  // after this request was sent already holds everyone back.
  void RateLimited();
  // Try `Attempt` of a request met a passing failure (see
  // IsPassingFailureStatus, or a dropped connection or time-out): a wait as
  // for a rate limit, and at least as long as this request's own doubling
  // (1 s after its first try, 2 s after its second, ...), whatever other
  // requests in between achieved.
  void PassingFailure(int Attempt);
  // An answer that was not a rate limit: the next limit starts short again.
  void Succeeded();

 private:
  std::int64_t NowMs() const;
  void Hold(int Level);

  const TClock& FClock;
  std::mutex FLock;
  std::int64_t FUntilMs = 0;
  int FLevel = 0;
  std::mt19937 FRandom;
};

}  // namespace calvora
