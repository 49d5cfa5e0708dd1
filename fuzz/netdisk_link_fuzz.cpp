// A download link as a server gives it, in a create's answer or a listing: the link the own-file
// judge reads of it (OwnFileJudge::linkOf) is read again as itself, and the URL this client makes
// of it (NPMP_Response::makeDownloadUrl, with settings the first byte picks) spells the same link.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "client/OwnFileJudge.h"
#include "protocol/NPMP_Response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const struct {
    const char *user, *server, *domain;
  } settings[] = {{"alice@corp.com", "h:1", "corp.com"}, {"a&b@d.com", "10.0.0.1:8080", "d.com"},
                  {"u", "host", "x?y#z"}};
  const auto& set = settings[data[0] % 3];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string link = OwnFileJudge::linkOf(text);
  PW_FUZZ_CHECK(OwnFileJudge::linkOf(link) == link);
  const std::string url = NPMP_Response::makeDownloadUrl(set.user, set.server, set.domain, text);
  if (!url.empty()) PW_FUZZ_CHECK(OwnFileJudge::linkOf(url) == link);
  return 0;
}
