// The own-file judge: what a listing shows under an upload's name, judged against the upload's
// record (the upload's own file unfinished or finished, another's, nothing, or not known), a table
// of its cases, hostile listings among them. The strongest facts decide and nothing else.
#include "RecordCases.h"

#include <gtest/gtest.h>

namespace recordtest {
namespace {

TEST(OwnFileJudgeTest, TheStrongestFactsDecideAndNothingElse) {
  UpFileTaskRecord own = withFacts(UPLOAD_CREATED);
  UpFileTaskRecord merged = withFacts(UPLOAD_MERGE_SENT);
  merged.mergeMd5 = kMd5;
  UpFileTaskRecord linkOnly = own;
  linkOnly.ownCreated.clear();
  UpFileTaskRecord timeOnly = own;
  timeOnly.ownLink.clear();
  UpFileTaskRecord md5Only = withoutFacts(UPLOAD_MERGE_SENT);
  md5Only.ownSize = kSize;
  md5Only.mergeMd5 = kMd5;
  const std::string otherLink = "file/get/T2";
  // An earlier version kept the URL it made of the link with its own settings.
  UpFileTaskRecord madeUrl = own;
  madeUrl.ownLink = "http://h:1/space/file/get/T1?domainName=corp.com&userId=alice%40corp.com";
  const struct {
    const char* what;
    UpFileTaskRecord record;
    int blocksLeft;
    ServerListing listing;
    OwnFileVerdict verdict;
  } cases[] = {
      {"the listing failed", own, 2, stateOnly(ServerListing::FAILED), UNKNOWN},
      {"nothing under the name", own, 2, stateOnly(ServerListing::ABSENT), NOTHING_THERE},
      {"the same link", own, 2, listed(false, kSize, kLink, kTime), OWN_UNFINISHED},
      {"the same link, no time listed", own, 2, listed(false, kSize, kLink, ""), OWN_UNFINISHED},
      {"another link, the same time: the link decides", own, 2, listed(false, kSize, otherLink, kTime), NOT_OWN},
      {"the same link, another time: the link decides", own, 2, listed(false, kSize, kLink, "2026-12-12 08:00:06"),
       OWN_UNFINISHED},
      {"no link listed, the same time", own, 2, listed(false, kSize, "", kTime), OWN_UNFINISHED},
      {"no link listed, another second of the same day", own, 2, listed(false, kSize, "", "2026-12-12 08:00:06"),
       NOT_OWN},
      {"no link and no time listed: name, length and day prove nothing", own, 2, listed(false, kSize, "", ""),
       NOT_OWN},
      {"a record of the link only, a listing of the time only", linkOnly, 2, listed(false, kSize, "", kTime),
       NOT_OWN},
      {"a record of the time only, a listing with both", timeOnly, 2, listed(false, kSize, kLink, kTime),
       OWN_UNFINISHED},
      {"another length, the same link", own, 2, listed(false, kSize - 1, kLink, kTime), NOT_OWN},
      {"a record that keeps no facts", withoutFacts(UPLOAD_CREATE_SENT), 0, listed(false, 0, "", ""), NOT_OWN},
      {"finished, the same link, every block confirmed", own, 0, listed(true, kSize, kLink, kTime), OWN_FINISHED},
      {"finished, the same link, a block not confirmed", own, 1, listed(true, kSize, kLink, kTime), NOT_OWN},
      {"finished, the merge's MD5 in upper case", md5Only, 0,
       listed(true, kSize, "", "", "0123456789ABCDEF0123456789ABCDEF"), OWN_FINISHED},
      {"finished, the same link, another real MD5 than the merge's", merged, 0,
       listed(true, kSize, kLink, kTime, "fedcba9876543210fedcba9876543210"), NOT_OWN},
      {"finished, the merge's MD5 known, the listing's 32 zeros", md5Only, 0,
       listed(true, kSize, "", "", std::string(32, '0')), NOT_OWN},
      {"finished, an MD5 after a blank", md5Only, 0, listed(true, kSize, "", "", std::string(" ") + kMd5), NOT_OWN},
      {"finished, an MD5 of 33 digits", md5Only, 0, listed(true, kSize, "", "", std::string(kMd5) + "0"), NOT_OWN},
      {"finished, no link, time nor MD5", own, 0, listed(true, kSize, "", ""), NOT_OWN},
      {"a URL an earlier version made, the server's link and the same time: the time decides", madeUrl, 2,
       listed(false, kSize, kLink, kTime), OWN_UNFINISHED},
      {"a URL an earlier version made, the server's link and another time", madeUrl, 2,
       listed(false, kSize, kLink, "2026-12-12 08:00:06"), NOT_OWN},
      {"the link in another case is another link", own, 2, listed(false, kSize, "FILE/GET/T1", kTime), NOT_OWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STREQ(OwnFileJudge::name(c.verdict), OwnFileJudge::name(OwnFileJudge::judge(c.record, c.blocksLeft, c.listing)));
  }
}

}  // namespace
}  // namespace recordtest
