#pragma once
// Account-directory half of the emulator: the users of the e-mail/password
// sign-in service with the ID tokens issued to them, and the realtime
// database tree. Everything is kept below "<dataDir>/account" and read back
// when an emulator starts on the same folder. Safe for concurrent use.
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace calvora::devcloud {

using DatabaseJson = nlohmann::ordered_json;

class AccountDirectoryState {
 public:
  // A Web API key in the service's form (39 characters).
  static constexpr const char* kDefaultApiKey = "AIzaSyDevCloudLocalEmulatorKey000000000";

  explicit AccountDirectoryState(std::string dataDir);

  // ---- sign-in service
  std::string ApiKey() const;
  void SetApiKey(const std::string& key);
  // Adds the user or replaces its password; returns its local id. E-mail
  // addresses compare ignoring case.
  std::string AddUser(const std::string& email, const std::string& password);
  bool RemoveUser(const std::string& email);
  void SetUserDisabled(const std::string& email, bool disabled);
  bool HasUser(const std::string& email) const;
  // "expiresIn" of the ID tokens issued from now on (default 3600).
  void SetTokenLifetimeSeconds(int seconds);
  // Every ID token issued so far stops opening the database.
  void RevokeTokens();
  // How many sign-ins (successful or not) the service answered.
  int SignInCount() const;

  // ---- realtime database (paths: "A/B/C", leading or trailing "/" ignored;
  // "" is the root)
  // When false the database answers requests without "auth" (default true).
  void SetRequireAuth(bool required);
  // The node, or null when it does not exist, in the form the database
  // answers: objects whose keys are array indexes (most of them present)
  // come back as arrays.
  DatabaseJson Read(const std::string& path) const;
  // Sets the node (null or an empty object removes it; arrays are kept as
  // objects keyed by index).
  void Write(const std::string& path, const DatabaseJson& value);
  // Sets each child of `children` below the node; a child key may itself be
  // a path ("a/b").
  void Merge(const std::string& path, const DatabaseJson& children);
  // Adds `value` below the node under a new chronological key, returned.
  std::string Push(const std::string& path, const DatabaseJson& value);
  void Remove(const std::string& path);
  // Replaces users and database from a seed file:
  // {"apiKey": "...", "users": [{"email": "...", "password": "..."}], "database": {...}}
  // (every member optional). False with the reason when it cannot be read.
  bool LoadSeedFile(const std::string& path, std::string& error);

  // ---- used by the request handlers
  enum class SignInOutcome { Ok, EmailNotFound, InvalidPassword, UserDisabled, EmailExists };
  // Checks the password and issues an ID token.
  SignInOutcome SignIn(const std::string& email, const std::string& password, std::string& localId,
                       std::string& idToken, std::string& refreshToken, int& expiresIn);
  SignInOutcome SignUp(const std::string& email, const std::string& password, std::string& localId,
                       std::string& idToken, std::string& refreshToken, int& expiresIn);
  enum class TokenCheck { Ok, Missing, Expired };
  TokenCheck CheckToken(const std::string& idToken) const;
  bool RequireAuth() const;

 private:
  struct User {
    std::string localId;
    std::string email;
    std::string password;
    bool disabled = false;
  };
  using Clock = std::chrono::system_clock;

  std::string IssueTokenLocked(const std::string& localId, std::string& refreshToken, int& expiresIn);
  void WriteLocked(const std::string& path, const DatabaseJson& value);
  void PersistLocked() const;
  void LoadPersisted();

  std::string dir_;
  mutable std::mutex lock_;
  std::string apiKey_ = kDefaultApiKey;
  std::map<std::string, User> users_;  // by folded e-mail
  std::map<std::string, Clock::time_point> tokens_;
  int tokenLifetime_ = 3600;
  int signIns_ = 0;
  bool requireAuth_ = true;
  DatabaseJson root_;
  std::int64_t lastPushMs_ = 0;
  int pushCounter_ = 0;
};

// A key the database refuses in written data: empty, longer than 768
// bytes, or holding ". $ # [ ] /" or a control character. With `pathKeys`
// the keys of the top object are paths (a multi-location update) whose
// segments are checked. True with the first such key.
bool FindInvalidKey(const DatabaseJson& value, bool pathKeys, std::string& key);

}  // namespace calvora::devcloud
