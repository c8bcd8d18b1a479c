#include "AccountDirectoryState.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace calvora::devcloud {
namespace {

// Each byte is lowercased with tolower. The user map uses the result as its key, so every email
// lookup ignores case.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Empty parts are dropped, so "/a//b/" gives {"a","b"}, and "" or "/" gives no segments at all,
// meaning the root.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(path);
  while (std::getline(in, part, '/'))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Each random byte becomes two hex digits, so 14 bytes give a 28-character ID. Each thread seeds
// its own generator once.
std::string RandomHex(size_t bytes) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned>(rng() & 0xFF);
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// The database keeps no nulls and no empty objects, and no arrays: an
// array is kept as an object keyed "0", "1", ...
DatabaseJson Cleaned(const DatabaseJson& value) {
  if (value.is_object() || value.is_array()) {
    DatabaseJson out = DatabaseJson::object();
    size_t index = 0;
    // The index advances for every element, null ones included, so array positions keep their
    // numbers: [x, null, y] becomes {"0": x, "2": y}. Empty children come back as null and are
    // dropped too. For example, {"a": [null, {"b": null}]} cleans down to null.
    for (auto it = value.begin(); it != value.end(); ++it, ++index) {
      DatabaseJson child = Cleaned(it.value());
      if (!child.is_null()) out[value.is_array() ? std::to_string(index) : it.key()] = std::move(child);
    }
    return out.empty() ? DatabaseJson() : out;
  }
  return value;
}

// A key the database takes for an array index: digits without a leading zero.
bool IndexKey(const std::string& key, size_t& index) {
  // The nine-digit limit keeps stoul in range. "0" is accepted, while "07" is rejected.
  if (key.empty() || key.size() > 9 || (key.size() > 1 && key[0] == '0') ||
      !std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  index = static_cast<size_t>(std::stoul(key));
  return true;
}

// How the database answers: an object whose keys are all indexes, more
// than half of them present between 0 and the largest, comes back as an
// array (null where one is missing).
DatabaseJson AnswerForm(const DatabaseJson& value) {
  // Keys "0", "1" and "3" give 3 * 2 = 6 > 4, which turns into the array [v0, v1, null, v3]. Keys
  // "0" and "5" give 4, which is not more than 6, so they stay an object. An empty object is never
  // turned into an array.
  if (!value.is_object()) return value;
  size_t largest = 0;
  bool indexes = !value.empty();
  for (auto it = value.begin(); it != value.end() && indexes; ++it) {
    size_t index = 0;
    indexes = IndexKey(it.key(), index);
    largest = std::max(largest, index);
  }
  if (indexes && value.size() * 2 > largest + 1) {
    DatabaseJson out = DatabaseJson::array();
    for (size_t i = 0; i <= largest; ++i) {
      auto child = value.find(std::to_string(i));
      out.push_back(child == value.end() ? DatabaseJson() : AnswerForm(*child));
    }
    return out;
  }
  DatabaseJson out = DatabaseJson::object();
  for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = AnswerForm(it.value());
  return out;
}

// Unlike IndexKey, this accepts leading zeros, so "01" reads as 1. It also requires the index to
// lie inside the array. Child returns nullptr for any scalar node.
bool ArrayIndex(const DatabaseJson& node, const std::string& segment, size_t& index) {
  if (!node.is_array() || segment.empty() || segment.size() > 9 ||
      !std::all_of(segment.begin(), segment.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  index = static_cast<size_t>(std::stoul(segment));
  return index < node.size();
}

const DatabaseJson* Child(const DatabaseJson& node, const std::string& segment) {
  if (node.is_object()) {
    auto it = node.find(segment);
    return it == node.end() ? nullptr : &*it;
  }
  size_t index = 0;
  return ArrayIndex(node, segment, index) ? &node[index] : nullptr;
}

// Arrays become objects keyed by index once something is written into them.
void MakeObject(DatabaseJson& node) {
  // A scalar in the path is replaced by an empty object, so writing below a leaf discards the
  // leaf's value. Null array elements are not copied.
  if (node.is_object()) return;
  DatabaseJson object = DatabaseJson::object();
  if (node.is_array())
    for (size_t i = 0; i < node.size(); ++i)
      if (!node[i].is_null()) object[std::to_string(i)] = node[i];
  node = std::move(object);
}

// Removes the node at segments[from..]; true when `node` is left empty.
bool RemoveBelow(DatabaseJson& node, const std::vector<std::string>& segments, size_t from) {
  // Reaching the end of the path tells the caller to erase the key it matched. Each parent erases
  // a child only when that subtree is left empty, so emptiness spreads upward. Removing "a/b" from
  // {"a": {"b": 1}} erases b, then a, and leaves the root empty. A missing key or a scalar in the
  // way removes nothing.
  if (from >= segments.size()) return true;
  if (node.is_array()) MakeObject(node);
  if (!node.is_object()) return false;
  auto it = node.find(segments[from]);
  if (it == node.end()) return node.empty();
  if (RemoveBelow(*it, segments, from + 1)) node.erase(segments[from]);
  return node.empty();
}

// These 64 characters are in ascending ASCII order, so each one sorts by its digit value when Push
// uses them as base-64 digits.
const char kPushChars[] = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

}  // namespace

AccountDirectoryState::AccountDirectoryState(std::string dataDir) : dir_(std::move(dataDir) + "/account") {
  LoadPersisted();
}

std::string AccountDirectoryState::ApiKey() const {
  std::lock_guard<std::mutex> guard(lock_);
  return apiKey_;
}

void AccountDirectoryState::SetApiKey(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  apiKey_ = key;
  PersistLocked();
}

// Adding an email that already exists keeps its localId and its disabled flag, and only replaces
// the email text and the password.
std::string AccountDirectoryState::AddUser(const std::string& email, const std::string& password) {
  std::lock_guard<std::mutex> guard(lock_);
  User& user = users_[Lower(email)];
  if (user.localId.empty()) user.localId = RandomHex(14);
  user.email = email;
  user.password = password;
  PersistLocked();
  return user.localId;
}

// The state is persisted even when no user matched.
bool AccountDirectoryState::RemoveUser(const std::string& email) {
  std::lock_guard<std::mutex> guard(lock_);
  const bool removed = users_.erase(Lower(email)) > 0;
  PersistLocked();
  return removed;
}

void AccountDirectoryState::SetUserDisabled(const std::string& email, bool disabled) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = users_.find(Lower(email));
  if (it != users_.end()) it->second.disabled = disabled;
  PersistLocked();
}

bool AccountDirectoryState::HasUser(const std::string& email) const {
  std::lock_guard<std::mutex> guard(lock_);
  return users_.count(Lower(email)) > 0;
}

// The new lifetime applies only to tokens issued afterwards. Like requireAuth_ and signIns_, it is
// not saved in state.json.
void AccountDirectoryState::SetTokenLifetimeSeconds(int seconds) {
  std::lock_guard<std::mutex> guard(lock_);
  tokenLifetime_ = seconds;
}

// Only ID tokens are stored. The refresh tokens handed out by IssueTokenLocked are never kept, so
// there is nothing else to clear.
void AccountDirectoryState::RevokeTokens() {
  std::lock_guard<std::mutex> guard(lock_);
  tokens_.clear();
  PersistLocked();
}

int AccountDirectoryState::SignInCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return signIns_;
}

void AccountDirectoryState::SetRequireAuth(bool required) {
  std::lock_guard<std::mutex> guard(lock_);
  requireAuth_ = required;
}

bool AccountDirectoryState::RequireAuth() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requireAuth_;
}

std::string AccountDirectoryState::IssueTokenLocked(const std::string& localId, std::string& refreshToken,
                                                    int& expiresIn) {
  // Expired entries are pruned on every issue, which keeps the map to tokens still live apart from
  // those expired since the last sign-in.
  std::string token = "devcloud." + localId + "." + RandomHex(24);
  refreshToken = "devcloud-refresh." + RandomHex(24);
  expiresIn = tokenLifetime_;
  const auto now = Clock::now();
  std::erase_if(tokens_, [&](const auto& entry) { return entry.second <= now; });
  tokens_[token] = now + std::chrono::seconds(tokenLifetime_);
  PersistLocked();
  return token;
}

AccountDirectoryState::SignInOutcome AccountDirectoryState::SignIn(const std::string& email,
                                                                   const std::string& password,
                                                                   std::string& localId, std::string& idToken,
                                                                   std::string& refreshToken, int& expiresIn) {
  std::lock_guard<std::mutex> guard(lock_);
  // Every attempt counts, including failed ones. The checks run in a fixed order: unknown email,
  // then wrong password, then disabled. A disabled user with a wrong password therefore gets
  // InvalidPassword.
  ++signIns_;
  auto it = users_.find(Lower(email));
  if (it == users_.end()) return SignInOutcome::EmailNotFound;
  if (it->second.password != password) return SignInOutcome::InvalidPassword;
  if (it->second.disabled) return SignInOutcome::UserDisabled;
  localId = it->second.localId;
  idToken = IssueTokenLocked(localId, refreshToken, expiresIn);
  return SignInOutcome::Ok;
}

AccountDirectoryState::SignInOutcome AccountDirectoryState::SignUp(const std::string& email,
                                                                   const std::string& password,
                                                                   std::string& localId, std::string& idToken,
                                                                   std::string& refreshToken, int& expiresIn) {
  std::lock_guard<std::mutex> guard(lock_);
  // The existence check is case-insensitive, so "A@x" and "a@x" are the same account. Sign-ups do
  // not add to the sign-in count.
  if (users_.count(Lower(email)) > 0) return SignInOutcome::EmailExists;
  User& user = users_[Lower(email)];
  user.localId = RandomHex(14);
  user.email = email;
  user.password = password;
  localId = user.localId;
  idToken = IssueTokenLocked(localId, refreshToken, expiresIn);
  return SignInOutcome::Ok;
}

// A revoked or pruned token reads as Missing. A token past its expiry that has not been pruned yet
// reads as Expired.
AccountDirectoryState::TokenCheck AccountDirectoryState::CheckToken(const std::string& idToken) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = tokens_.find(idToken);
  if (it == tokens_.end()) return TokenCheck::Missing;
  return Clock::now() < it->second ? TokenCheck::Ok : TokenCheck::Expired;
}

// Each segment goes down one level. A missing key, a bad index or a scalar in the way ends the
// walk with null. The found subtree is returned in answer form.
DatabaseJson AccountDirectoryState::Read(const std::string& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  const DatabaseJson* node = &root_;
  for (const auto& segment : Segments(path)) {
    node = Child(*node, segment);
    if (node == nullptr) return DatabaseJson();
  }
  return AnswerForm(*node);
}

// A value that cleans to null deletes the path instead of storing anything. Otherwise each level
// on the way is made an object, which creates missing keys, and the cleaned value replaces
// whatever was at the end. With no segments, the root itself is replaced.
void AccountDirectoryState::WriteLocked(const std::string& path, const DatabaseJson& value) {
  const std::vector<std::string> segments = Segments(path);
  DatabaseJson cleaned = Cleaned(value);
  if (cleaned.is_null()) {
    if (RemoveBelow(root_, segments, 0)) root_ = DatabaseJson();
    return;
  }
  DatabaseJson* node = &root_;
  for (const auto& segment : segments) {
    MakeObject(*node);
    node = &(*node)[segment];
  }
  *node = std::move(cleaned);
}

void AccountDirectoryState::Write(const std::string& path, const DatabaseJson& value) {
  std::lock_guard<std::mutex> guard(lock_);
  WriteLocked(path, value);
  PersistLocked();
}

// Each child is written separately, so a null child deletes only its own key and the other keys
// are left as they were. The file is saved once, after all writes.
void AccountDirectoryState::Merge(const std::string& path, const DatabaseJson& children) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = children.begin(); it != children.end(); ++it) WriteLocked(path + "/" + it.key(), it.value());
  PersistLocked();
}

// Two pushes in the same millisecond get counters 0 and 1, and a new millisecond starts again at
// 0. For now = 130, the time digits are 130 % 64 = 2 and 130 / 64 = 2, which gives "------11". The
// twelve counter characters follow.
std::string AccountDirectoryState::Push(const std::string& path, const DatabaseJson& value) {
  std::lock_guard<std::mutex> guard(lock_);
  std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  pushCounter_ = now == lastPushMs_ ? pushCounter_ + 1 : 0;
  lastPushMs_ = now;
  // Eight characters of time, then a counter: keys sort in creation order.
  std::string key(20, '-');
  for (int i = 7; i >= 0; --i, now /= 64) key[i] = kPushChars[now % 64];
  int counter = pushCounter_;
  for (int i = 19; i >= 8; --i, counter /= 64) key[i] = kPushChars[counter % 64];
  WriteLocked(path + "/" + key, value);
  PersistLocked();
  return key;
}

void AccountDirectoryState::Remove(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  if (RemoveBelow(root_, Segments(path), 0)) root_ = DatabaseJson();
  PersistLocked();
}

// The file is read and parsed before the lock is taken. A users array replaces every user with
// fresh localIds and skips entries without an email. Issued tokens stay valid. A database entry
// replaces the whole tree.
bool AccountDirectoryState::LoadSeedFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  DatabaseJson seed = DatabaseJson::parse(text.str(), nullptr, false);
  if (seed.is_discarded() || !seed.is_object()) {
    error = path + " is not a JSON object";
    return false;
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (seed.contains("apiKey") && seed["apiKey"].is_string()) apiKey_ = seed["apiKey"].get<std::string>();
  if (seed.contains("users") && seed["users"].is_array()) {
    users_.clear();
    for (const auto& u : seed["users"]) {
      if (!u.is_object() || !u.contains("email")) continue;
      User user;
      user.email = u.value("email", "");
      user.password = u.value("password", "");
      user.disabled = u.value("disabled", false);
      user.localId = RandomHex(14);
      users_[Lower(user.email)] = user;
    }
  }
  if (seed.contains("database")) root_ = Cleaned(seed["database"]);
  PersistLocked();
  return true;
}

// Writing to a temporary file and then renaming it keeps state.json whole. If the write fails, the
// old file stays in place. Invalid UTF-8 is replaced instead of throwing, and errors from the
// directory and rename calls are ignored.
void AccountDirectoryState::PersistLocked() const {
  DatabaseJson state = DatabaseJson::object();
  state["apiKey"] = apiKey_;
  state["users"] = DatabaseJson::array();
  for (const auto& [key, user] : users_)
    state["users"].push_back(
        {{"localId", user.localId}, {"email", user.email}, {"password", user.password}, {"disabled", user.disabled}});
  state["tokens"] = DatabaseJson::object();
  for (const auto& [token, expiry] : tokens_)
    state["tokens"][token] = std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count();
  state["database"] = root_;
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  const std::string file = dir_ + "/state.json", temp = file + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << state.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (!out) return;
  }
  std::filesystem::rename(temp, file, ec);
}

// A missing or unparsable file leaves every field at its initial value. A saved user without a
// localId gets a new one. Only integer token expiries are loaded.
void AccountDirectoryState::LoadPersisted() {
  std::ifstream in(dir_ + "/state.json", std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  DatabaseJson state = DatabaseJson::parse(text.str(), nullptr, false);
  if (state.is_discarded() || !state.is_object()) return;
  apiKey_ = state.value("apiKey", std::string(kDefaultApiKey));
  if (state.contains("users") && state["users"].is_array()) {
    for (const auto& u : state["users"]) {
      User user;
      user.localId = u.value("localId", RandomHex(14));
      user.email = u.value("email", "");
      user.password = u.value("password", "");
      user.disabled = u.value("disabled", false);
      users_[Lower(user.email)] = user;
    }
  }
  if (state.contains("tokens") && state["tokens"].is_object())
    for (auto it = state["tokens"].begin(); it != state["tokens"].end(); ++it)
      if (it->is_number_integer()) tokens_[it.key()] = Clock::time_point(std::chrono::seconds(it->get<std::int64_t>()));
  if (state.contains("database")) root_ = Cleaned(state["database"]);
}

// Top-level keys may be slash paths when pathKeys is set, and each of their segments is checked.
// Nested keys may not contain '/'. A key fails if it is empty, longer than 768 characters, or
// contains '.', '$', '#', '[', ']' or a control character. The first bad key is stored in key.
// Array elements are checked as nested values.
bool FindInvalidKey(const DatabaseJson& value, bool pathKeys, std::string& key) {
  if (!value.is_object()) {
    if (!value.is_array()) return false;
    for (const auto& element : value)
      if (FindInvalidKey(element, false, key)) return true;
    return false;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& name = it.key();
    bool bad = name.empty() || name.size() > 768;
    for (const std::string& part : pathKeys ? Segments(name) : std::vector<std::string>{name})
      bad = bad || part.empty() || part.find_first_of(pathKeys ? ".$#[]" : ".$#[]/") != std::string::npos ||
            std::any_of(part.begin(), part.end(), [](unsigned char c) { return c < 32 || c == 127; });
    // A path key made only of slashes, such as "/", has no segments and is rejected.
    if (pathKeys && Segments(name).empty()) bad = true;
    if (bad) {
      key = name;
      return true;
    }
    if (FindInvalidKey(it.value(), false, key)) return true;
  }
  return false;
}

}  // namespace calvora::devcloud
