#include "orva/declaration.h"

#include <cctype>

#include "names.h"

namespace orva {
namespace {

class DeclarationParser {
 public:
  explicit DeclarationParser(std::string_view text) : text_(text) {}

  Declaration parse() {
    Declaration result;
    skipSpace();
    result.name = identifier("a method name");
    skipSpace();
    if (peek('(')) {
      ++pos_;
      skipSpace();
      if (peek(')')) {
        ++pos_;
      } else {
        for (;;) {
          result.parameters.push_back(parameter(result.parameters.size() + 1));
          skipSpace();
          if (peek(',')) {
            ++pos_;
            continue;
          }
          if (peek(')')) {
            ++pos_;
            break;
          }
          fail("',' or ')' after parameter " + std::to_string(result.parameters.size()));
        }
      }
      skipSpace();
    }
    if (!atEnd()) {
      if (!keyword("As")) fail(result.parameters.empty() ? "'(', 'As' or the end" : "'As' or the end");
      skipSpace();
      result.resultType = identifier("a result type after 'As'");
      skipSpace();
    }
    if (!atEnd()) fail("the end of the declaration");
    for (std::size_t i = 0; i < result.parameters.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (equalsIgnoringCase(result.parameters[i].name, result.parameters[j].name)) {
          throw Error("declaration \"" + std::string(text_) + "\": parameter " +
                      std::to_string(i + 1) + " repeats the name '" + result.parameters[i].name +
                      "'");
        }
      }
    }
    return result;
  }

 private:
  Parameter parameter(std::size_t position) {
    Parameter p;
    const std::string what = "parameter " + std::to_string(position);
    skipSpace();
    if (keyword("ByRef")) {
      p.byRef = true;
      skipSpace();
    }
    p.name = identifier("the name of " + what);
    skipSpace();
    if (!keyword("As")) fail("'As' after the name of " + what);
    skipSpace();
    p.typeName = identifier("the type of " + what);
    return p;
  }

  bool atEnd() const { return pos_ >= text_.size(); }
  bool peek(char c) const { return !atEnd() && text_[pos_] == c; }
  void skipSpace() {
    while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  static bool isIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
  }
  static bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  }
  bool startsIdentifier() const { return !atEnd() && isIdentifierStart(text_[pos_]); }

  bool lookingAtKeyword(std::string_view word) const {
    if (text_.size() - pos_ < word.size()) return false;
    if (!equalsIgnoringCase(text_.substr(pos_, word.size()), word)) return false;
    const std::size_t after = pos_ + word.size();
    return after == text_.size() || !isIdentifierChar(text_[after]);
  }
  bool keyword(std::string_view word) {
    if (!lookingAtKeyword(word)) return false;
    pos_ += word.size();
    return true;
  }

  // Keywords are never names: "Foo(ByRef As String)" lacks its parameter's name.
  std::string identifier(const std::string& what) {
    if (!startsIdentifier() || lookingAtKeyword("As") || lookingAtKeyword("ByRef")) fail(what);
    const std::size_t start = pos_;
    while (!atEnd() && isIdentifierChar(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  [[noreturn]] void fail(const std::string& expected) const {
    std::string found = "the end";
    if (startsIdentifier()) {
      std::size_t end = pos_;
      while (end < text_.size() && isIdentifierChar(text_[end])) ++end;
      found = "'" + std::string(text_.substr(pos_, end - pos_)) + "'";
    } else if (!atEnd()) {
      found = "'" + std::string(1, text_[pos_]) + "'";
    }
    throw Error("declaration \"" + std::string(text_) + "\": expected " + expected +
                " at column " + std::to_string(pos_ + 1) + ", found " + found);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Declaration parseDeclaration(std::string_view text) { return DeclarationParser(text).parse(); }

}  // namespace orva
