// The single sign-on server's answers: the first byte picks the part (even: the "Location"
// header of a login's redirect, which carries the service ticket; odd: the body of a ticket
// validation, with its user and attributes), the rest is what a server sends. A ticket that is
// found is a whole, non-empty query value of the location; a body that reads holds its user and
// every attribute as the reader gives them, and a body written from what was read reads back
// the same; a body that does not read leaves the user alone.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "FuzzCheck.h"
#include "SsoProtocol.h"

namespace {

void location(const std::string& text) {
  std::string ticket = "untouched";
  if (!sso_protocol::extractTicket(text, ticket)) {
    PW_FUZZ_CHECK(ticket == "untouched");
    return;
  }
  PW_FUZZ_CHECK(!ticket.empty());
  PW_FUZZ_CHECK(ticket.find('&') == std::string::npos);
  const std::string::size_type query = text.find('?');
  PW_FUZZ_CHECK(query != std::string::npos);
  const std::string rest = text.substr(query);
  const bool whole = rest.find("?ticket=" + ticket) == 0 || rest.find("&ticket=" + ticket) != std::string::npos;
  PW_FUZZ_CHECK(whole);
  // The login hands the location on with the operator added: the ticket stays the same.
  std::string again;
  PW_FUZZ_CHECK(sso_protocol::extractTicket(text + "&oid=op", again) && again == ticket);
}

void validation(const std::string& text) {
  std::string user = "untouched";
  std::map<std::string, std::string> attributes;
  const int code = sso_protocol::parseValidateBody(text, user, attributes);
  PW_FUZZ_CHECK(code == 0 || code == 4);
  if (code != 0) {
    PW_FUZZ_CHECK(user == "untouched");
    return;
  }
  PW_FUZZ_CHECK(!user.empty());
  PW_FUZZ_CHECK(user.find("</cas:user>") == std::string::npos);
  PW_FUZZ_CHECK(text.find("<cas:user>" + user + "</cas:user>") != std::string::npos);
  std::string written = "<cas:serviceResponse><cas:authenticationSuccess><cas:user>" + user + "</cas:user>";
  for (const auto& attribute : attributes) {
    PW_FUZZ_CHECK(attribute.first.find("'>") == std::string::npos);
    PW_FUZZ_CHECK(attribute.second.find("</cas:attribute>") == std::string::npos);
    const std::string element = "key='" + attribute.first + "'>" + attribute.second + "</cas:attribute>";
    PW_FUZZ_CHECK(text.find(element) != std::string::npos);
    written += "<cas:attribute " + element;
  }
  written += "</cas:authenticationSuccess></cas:serviceResponse>";
  std::string userAgain;
  std::map<std::string, std::string> attributesAgain;
  PW_FUZZ_CHECK(sso_protocol::parseValidateBody(written, userAgain, attributesAgain) == 0);
  PW_FUZZ_CHECK(userAgain == user);
  PW_FUZZ_CHECK(attributesAgain == attributes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0)
    location(text);
  else
    validation(text);
  return 0;
}
