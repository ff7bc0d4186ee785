#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "activation/codes.h"
#include "activation/package_verification.h"
#include "support/result_code.h"
#include "util/bytes.h"
#include "util/json_parse.h"

namespace kestrane::activation {
namespace {

using test_support::code_of;

// The receipt read as the package verification reads it, then scanned.
std::string scanned(const std::string& text) {
  const auto receipt = util::parse_json_text(util::as_bytes(text), util::RepeatedKeys::keep_all);
  if (!receipt) return "NOT_JSON";
  return std::string(code_of(scan_custody_receipt(*receipt)));
}

// `name` as a member name at the top, deep in objects and arrays, and as the
// first of two members of one name whose last holds nothing private.
std::vector<std::string> placements(const std::string& name) {
  const std::string member = "\"" + name + "\":\"x\"";
  return {
      "{" + member + "}",
      R"({"a":[1,{"b":{"c":[[{)" + member + R"(}]]}}]})",
      "[null,[{" + member + "}]]",
      "{" + member + R"(,"other":1,")" + name + R"(":"public"})",
      R"({"k":{)" + member + R"(},"k":{"public":true}})",
  };
}

TEST(CustodyScan, FindsEachWordAtAnyDepthInAnyCaseInARepeatedKey) {
  for (const std::string word : {"private", "password", "passphrase", "seed", "token", "pkcs8"}) {
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::string mixed = upper;
    mixed[0] = word[0];
    for (const std::string& name : {word, upper, mixed, "root_" + mixed + "_file", "x" + upper}) {
      for (const std::string& text : placements(name)) {
        EXPECT_EQ(scanned(text), codes::NONPUBLIC_CUSTODY_RECEIPT) << text;
      }
    }
  }
}

TEST(CustodyScan, PrivateKeyTextOnlyInCapitalsAndWordsOnlyInNames) {
  struct Case {
    std::string text;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {R"({"public_root_sha256":"ab","signer":"root"})", "OK"},
      {R"({"note":"a private key stays offline"})", "OK"},
      {R"({"note":"seed token password pkcs8 passphrase"})", "OK"},
      {R"(["Private Key","PRIVATE key"])", "OK"},
      {R"("-----BEGIN PRIVATE KEY-----")", codes::NONPUBLIC_CUSTODY_RECEIPT.text()},
      {R"({"a":[{"b":"x PRIVATE KEYS"}]})", codes::NONPUBLIC_CUSTODY_RECEIPT.text()},
      {R"({"note":"PRIVATE KEY","note":"ok"})", codes::NONPUBLIC_CUSTODY_RECEIPT.text()},
      // Escapes are read before the scan.
      {R"({"\u0070rivate":1})", codes::NONPUBLIC_CUSTODY_RECEIPT.text()},
      {R"("PRIVATE\u0020KEY")", codes::NONPUBLIC_CUSTODY_RECEIPT.text()},
      // Only ASCII letters fold: a dotless i is not an i.
      {"{\"pr\xC4\xB1vate\":1}", "OK"},
      {"null", "OK"},
      {"[]", "OK"},
      {"{}", "OK"},
      {"12", "OK"},
  };
  for (const Case& c : cases) EXPECT_EQ(scanned(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kestrane::activation
