/*
 * Implements the files.list search query and the "fields" selection. A query is split into tokens,
 * parsed by recursive descent into a tree of shared, immutable nodes, and then evaluated against
 * each DriveFile; the caller supplies the id that 'root' stands for in a parents term. A field
 * selection has its whitespace removed and is parsed into a tree of member names, each holding the
 * selection below it. That tree either trims a JSON answer or is checked against a schema mask of
 * the same shape.
 */
#include "DriveQuery.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace calvora::devcloud {
namespace {

// A token's kind and text; a string token holds its unescaped value, and the list always ends with
// one End token.
struct Token {
  enum Kind { Word, String, Op, Open, Close, End } kind = End;
  std::string text;
};

// Appends tokens for the whole text plus a final End token. It returns false with `error` set on a
// bad escape, an unterminated literal, a bare '!' or any other character it does not know. A word
// starts with a letter, digit or underscore and may then contain dots, so "a.b" is one word.
bool Tokenize(const std::string& text, std::vector<Token>& tokens, std::string& error) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '(') {
      tokens.push_back({Token::Open, "("});
      ++i;
    } else if (c == ')') {
      tokens.push_back({Token::Close, ")"});
      ++i;
    } else if (c == '\'') {
      std::string value;
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i];
        if (d == '\\') {
          if (i + 1 >= text.size() || (text[i + 1] != '\'' && text[i + 1] != '\\')) {
            error = "Invalid escape sequence in string literal";
            return false;
          }
          value += text[i + 1];
          i += 2;
        } else if (d == '\'') {
          closed = true;
          ++i;
          break;
        } else {
          value += d;
          ++i;
        }
      }
      if (!closed) {
        error = "Unterminated string literal";
        return false;
      }
      tokens.push_back({Token::String, value});
    } else if (c == '=' || c == '!' || c == '<' || c == '>') {
      std::string op(1, c);
      // A following '=' is absorbed, giving "<=", ">=", "!=" or "=="; "<", ">" and "==" still
      // tokenize, but the parser accepts only "=" and "!=".
      if (i + 1 < text.size() && text[i + 1] == '=') op += '=';
      if (op == "!") {
        error = "Invalid operator";
        return false;
      }
      tokens.push_back({Token::Op, op});
      i += op.size();
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = i;
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' || text[i] == '.'))
        ++i;
      tokens.push_back({Token::Word, text.substr(start, i - start)});
    } else {
      error = std::string("Unexpected character '") + c + "'";
      return false;
    }
  }
  // Parse relies on this End token: a list holding only it means the text was empty or all
  // whitespace.
  tokens.push_back({Token::End, ""});
  return true;
}

// Used for case-insensitive keywords and for the case-insensitive contains test.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// And and Or use both children, and Not uses only left. InParents keeps the parent id in value,
// and Compare uses field, op and value, with isBool set for trashed and starred.
struct DriveQuery::Node {
  enum Kind { And, Or, Not, InParents, Compare } kind = Compare;
  std::shared_ptr<const Node> left, right;
  std::string field, op, value;
  bool isBool = false;
};

namespace {

using NodePtr = std::shared_ptr<const DriveQuery::Node>;

class Parser {
 public:
  Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
  std::string error;

  NodePtr ParseAll() {
    NodePtr node = ParseOr();
    if (node && Peek().kind != Token::End) return Fail("Unexpected '" + Peek().text + "'");
    return node;
  }

 private:
  const Token& Peek() const { return tokens_[pos_]; }
  // Advances, but never past the final End token, so reading beyond the end keeps returning End
  // instead of indexing out of range.
  Token Next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
  // Keywords match in any case ("AND", "Or"), while field names, "parents", "contains", "true" and
  // "false" must match exactly.
  bool PeekWord(const char* word) const { return Peek().kind == Token::Word && Lower(Peek().text) == word; }
  // Only the first failure is kept; the enclosing parse steps then just pass the null up.
  NodePtr Fail(const std::string& reason) {
    if (error.empty()) error = reason;
    return nullptr;
  }

  NodePtr Combine(DriveQuery::Node::Kind kind, NodePtr left, NodePtr right) {
    auto node = std::make_shared<DriveQuery::Node>();
    node->kind = kind;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
  }

  // Gives "not" tighter binding than "and", and "and" tighter than "or", both folding from the
  // left. For example, "a or b and not c" becomes Or(a, And(b, Not(c))).
  NodePtr ParseOr() {
    NodePtr left = ParseAnd();
    while (left && PeekWord("or")) {
      Next();
      NodePtr right = ParseAnd();
      if (!right) return nullptr;
      left = Combine(DriveQuery::Node::Or, left, right);
    }
    return left;
  }

  NodePtr ParseAnd() {
    NodePtr left = ParseUnary();
    while (left && PeekWord("and")) {
      Next();
      NodePtr right = ParseUnary();
      if (!right) return nullptr;
      left = Combine(DriveQuery::Node::And, left, right);
    }
    return left;
  }

  NodePtr ParseUnary() {
    if (PeekWord("not")) {
      Next();
      NodePtr inner = ParseUnary();
      return inner ? Combine(DriveQuery::Node::Not, inner, nullptr) : nullptr;
    }
    if (Peek().kind == Token::Open) {
      Next();
      NodePtr inner = ParseOr();
      if (!inner) return nullptr;
      // Next consumes the token, so a well-formed group leaves the parser past its ')'.
      if (Next().kind != Token::Close) return Fail("Missing ')'");
      return inner;
    }
    return ParseTerm();
  }

  NodePtr ParseTerm() {
    auto node = std::make_shared<DriveQuery::Node>();
    Token first = Next();
    // A term that starts with a string must be exactly "'<id>' in parents".
    if (first.kind == Token::String) {
      if (!PeekWord("in")) return Fail("Expected 'in' after a string");
      Next();
      Token collection = Next();
      if (collection.kind != Token::Word || collection.text != "parents")
        return Fail("Unsupported collection '" + collection.text + "'");
      node->kind = DriveQuery::Node::InParents;
      node->value = first.text;
      return node;
    }
    if (first.kind != Token::Word) return Fail("Expected a field name");
    // Only these field names are accepted, compared case-sensitively.
    static const std::vector<std::string> kFields = {"name", "mimeType", "trashed", "starred", "fullText"};
    if (std::find(kFields.begin(), kFields.end(), first.text) == kFields.end())
      return Fail("Unsupported field '" + first.text + "'");
    node->field = first.text;
    Token op = Next();
    if (op.kind == Token::Word && op.text == "contains") {
      node->op = "contains";
    } else if (op.kind == Token::Op && (op.text == "=" || op.text == "!=")) {
      node->op = op.text;
    } else {
      return Fail("Unsupported operator '" + op.text + "' for " + first.text);
    }
    Token value = Next();
    // trashed and starred take an unquoted true or false with "=" or "!=". The other fields take a
    // quoted string, and fullText allows only contains.
    bool boolField = node->field == "trashed" || node->field == "starred";
    if (boolField) {
      if (value.kind != Token::Word || (value.text != "true" && value.text != "false") || node->op == "contains")
        return Fail("Expected true or false for " + node->field);
      node->isBool = true;
    } else if (value.kind != Token::String) {
      return Fail("Expected a string literal for " + node->field);
    } else if (node->field == "fullText" && node->op != "contains") {
      return Fail("fullText supports only contains");
    }
    node->value = value.text;
    return node;
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

// Evaluates the tree recursively; && and || stop at the first side that decides the result.
bool Evaluate(const DriveQuery::Node& node, const DriveFile& file, const std::string& rootId) {
  using Node = DriveQuery::Node;
  switch (node.kind) {
    case Node::And:
      return Evaluate(*node.left, file, rootId) && Evaluate(*node.right, file, rootId);
    case Node::Or:
      return Evaluate(*node.left, file, rootId) || Evaluate(*node.right, file, rootId);
    case Node::Not:
      return !Evaluate(*node.left, file, rootId);
    case Node::InParents: {
      // The literal 'root' stands for the caller's root folder id.
      std::string parent = node.value == "root" ? rootId : node.value;
      return std::find(file.parents.begin(), file.parents.end(), parent) != file.parents.end();
    }
    case Node::Compare:
      break;
  }
  if (node.isBool) {
    // Only trashed is read from the file, and any other boolean field counts as false; so "starred
    // = false" matches every file.
    bool actual = node.field == "trashed" ? file.trashed : false;
    bool wanted = node.value == "true";
    return node.op == "=" ? actual == wanted : actual != wanted;
  }
  // Every field other than mimeType, fullText included, is compared against the file's name.
  std::string actual = node.field == "mimeType" ? file.mimeType : file.name;
  // A case-insensitive substring test: "name contains 'REP'" matches "report.txt".
  if (node.op == "contains") return Lower(actual).find(Lower(node.value)) != std::string::npos;
  return node.op == "=" ? actual == node.value : actual != node.value;
}

// Declared ahead because FieldMask::Parse and ParseMask call each other for sub-selections.
bool ParseMask(const std::string& text, size_t& pos, std::map<std::string, FieldMask>& members, std::string& error);

}  // namespace

bool DriveQuery::Parse(const std::string& text, DriveQuery& query, std::string& error) {
  // Cleared first, so no earlier tree survives in the query, whatever the result.
  query.root_.reset();
  std::vector<Token> tokens;
  if (!Tokenize(text, tokens, error)) return false;
  // Only the End token: the empty or all-whitespace query leaves root_ null.
  if (tokens.size() == 1) return true;  // empty query
  Parser parser(std::move(tokens));
  NodePtr root = parser.ParseAll();
  if (!root) {
    error = parser.error;
    return false;
  }
  query.root_ = root;
  return true;
}

bool DriveQuery::Matches(const DriveFile& file, const std::string& rootId) const {
  // A null tree, from the empty query, matches every file.
  return !root_ || Evaluate(*root_, file, rootId);
}

bool FieldMask::Parse(const std::string& text, FieldMask& mask, std::string& error) {
  mask.members_.clear();
  std::string compact;
  // All whitespace is dropped, so "files( id )" equals "files(id)". This also runs for every
  // sub-selection, because ParseMask calls Parse.
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
  if (compact.empty()) return true;
  size_t pos = 0;
  if (!ParseMask(compact, pos, mask.members_, error)) return false;
  if (pos != compact.size()) {
    error = "Invalid field selection " + text;
    return false;
  }
  return true;
}

namespace {

// "a,b(c,d),e/f": a member's sub-selection is parsed as a selection of its own.
bool ParseMask(const std::string& text, size_t& pos, std::map<std::string, FieldMask>& members, std::string& error) {
  // Each pass reads one member and its optional parenthesised sub-selection.
  while (pos < text.size()) {
    size_t start = pos;
    while (pos < text.size() && text[pos] != ',' && text[pos] != '(' && text[pos] != ')') ++pos;
    std::string name = text.substr(start, pos - start);
    if (name.empty()) {
      error = "Invalid field selection";
      return false;
    }
    std::string sub;
    if (pos < text.size() && text[pos] == '(') {
      int depth = 1;
      size_t subStart = ++pos;
      // Scans to the matching ')', leaving pos just past it. For "a(b,c)", subStart is 2, pos ends
      // at 6, and sub is "b,c".
      while (pos < text.size() && depth > 0) {
        if (text[pos] == '(') ++depth;
        if (text[pos] == ')') --depth;
        ++pos;
      }
      if (depth != 0) {
        error = "Unbalanced parentheses in field selection";
        return false;
      }
      sub = text.substr(subStart, pos - subStart - 1);
    }
    // "a/b/c" selects c inside b inside a.
    size_t slash = name.find('/');
    if (slash != std::string::npos) {
      std::string rest = name.substr(slash + 1);
      if (!sub.empty()) rest += "(" + sub + ")";
      sub = rest;
      name = name.substr(0, slash);
    }
    FieldMask child;
    if (!sub.empty() && !FieldMask::Parse(sub, child, error)) return false;
    auto existing = members.find(name);
    // A member named twice keeps everything, so "files(id),files(name)" keeps the whole of files
    // rather than id and name.
    if (existing == members.end())
      members.emplace(name, child);
    else
      existing->second = FieldMask();  // named twice: keep the whole member
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      continue;
    }
    // After a member only ',' may follow; a ')' here has no matching '('.
    if (pos < text.size()) {
      error = "Invalid field selection";
      return false;
    }
  }
  return true;
}

}  // namespace

// Walks this selection against the schema mask, recursing where both have a sub-selection. For
// example, "files(id,foo)" checked against the file list schema fails with unknown set to
// "files/foo".
bool FieldMask::SelectsOnlyMembersOf(const FieldMask& schema, std::string& unknown) const {
  for (const auto& [name, sub] : members_) {
    if (name == "*") continue;
    auto known = schema.members_.find(name);
    if (known == schema.members_.end()) {
      unknown = name;
      return false;
    }
    const FieldMask& below = known->second;
    // A member without a sub-selection takes all of it and always passes; a schema member holding
    // "*" is open to any sub-selection.
    if (sub.Empty() || below.members_.count("*")) continue;
    std::string inner;
    // A selection below a plain value names nothing that exists.
    if (below.Empty() || !sub.SelectsOnlyMembersOf(below, inner)) {
      // Against a plain value, the path reported is the member and the first name of its
      // sub-selection.
      unknown = name + "/" + (below.Empty() ? sub.members_.begin()->first : inner);
      return false;
    }
  }
  return true;
}

GoogleJson FieldMask::Apply(const GoogleJson& value) const {
  // The empty selection keeps the value whole.
  if (members_.empty()) return value;
  if (value.is_array()) {
    GoogleJson out = GoogleJson::array();
    // An array gets the same selection applied to each element, so "files(id)" keeps only id in
    // every file.
    for (const auto& item : value) out.push_back(Apply(item));
    return out;
  }
  if (!value.is_object()) return value;
  if (members_.count("*")) return value;
  GoogleJson out = GoogleJson::object();
  // Keys of the value that are not selected are dropped. Selected members absent from the value
  // add nothing.
  for (const auto& [key, member] : value.items()) {
    auto it = members_.find(key);
    if (it != members_.end()) out[key] = it->second.Apply(member);
  }
  return out;
}

}  // namespace calvora::devcloud
