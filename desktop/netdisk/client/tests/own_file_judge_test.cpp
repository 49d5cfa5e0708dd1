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
  // The URL the client makes of the link with its settings (an earlier version kept it so).
  const std::string url = "http://h:1/space/file/get/T1?domainName=corp.com&userId=alice%40corp.com";
  UpFileTaskRecord madeUrl = own;
  madeUrl.ownLink = url;
  UpFileTaskRecord spelled = own;
  spelled.ownLink = " /file/get/T1/\r\n";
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
      {"the URL made of the link, the server's link and the same time", madeUrl, 2,
       listed(false, kSize, kLink, kTime), OWN_UNFINISHED},
      {"the URL made of the link is the link: it decides over another time", madeUrl, 2,
       listed(false, kSize, kLink, "2026-12-12 08:00:06"), OWN_UNFINISHED},
      {"the link in another case is another link", own, 2, listed(false, kSize, "FILE/GET/T1", kTime), NOT_OWN},
      // The forms the client strips or builds itself spell the same link, on either side.
      {"listed with a leading slash", own, 2, listed(false, kSize, "/file/get/T1", ""), OWN_UNFINISHED},
      {"listed with a trailing slash", own, 2, listed(false, kSize, "file/get/T1/", ""), OWN_UNFINISHED},
      {"listed with CR LF", own, 2, listed(false, kSize, "file/get/T1\r\n", ""), OWN_UNFINISHED},
      {"listed between blanks", own, 2, listed(false, kSize, " \tfile/get/T1 ", ""), OWN_UNFINISHED},
      {"listed as the URL made of it", own, 2, listed(false, kSize, url, ""), OWN_UNFINISHED},
      {"listed as the URL made of it with the user id not encoded", own, 2,
       listed(false, kSize, "http://other:8/space/file/get/T1?domainName=corp.com&userId=alice@corp.com", ""),
       OWN_UNFINISHED},
      {"created with blanks, slashes and CR LF, listed plain", spelled, 2, listed(false, kSize, kLink, ""),
       OWN_UNFINISHED},
      {"created as the URL, listed with a leading slash, finished", madeUrl, 0,
       listed(true, kSize, "/file/get/T1", ""), OWN_FINISHED},
      // Anything else that differs is another link.
      {"another token", spelled, 2, listed(false, kSize, "/file/get/T12", kTime), NOT_OWN},
      {"a blank inside", own, 2, listed(false, kSize, "file/get/ T1", kTime), NOT_OWN},
      {"the URL of another link", own, 2,
       listed(false, kSize, "http://h:1/space/file/get/T2?domainName=corp.com&userId=alice%40corp.com", kTime),
       NOT_OWN},
      {"a URL with more in its query than the client puts there", own, 2, listed(false, kSize, url + "&x=1", kTime),
       NOT_OWN},
      {"a URL under another path than the space's", own, 2,
       listed(false, kSize, "http://h:1/other/file/get/T1?domainName=corp.com&userId=alice%40corp.com", kTime),
       NOT_OWN},
      {"a URL without the query the client puts there", own, 2, listed(false, kSize, "http://h:1/space/file/get/T1", kTime),
       NOT_OWN},
      // A link that is nothing but what the client strips is no link: the time decides.
      {"a listed link of blanks and slashes, the same time", own, 2, listed(false, kSize, " / \r\n", kTime),
       OWN_UNFINISHED},
      {"a listed link of blanks and slashes, another time", own, 2,
       listed(false, kSize, " / \r\n", "2026-12-12 08:00:06"), NOT_OWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STREQ(OwnFileJudge::name(c.verdict), OwnFileJudge::name(OwnFileJudge::judge(c.record, c.blocksLeft, c.listing)));
  }
}

// The round trip of a link: the URL this client makes of the server's link (NPMP_Response::
// makeDownloadUrl, with any of its settings) spells the same link as the link itself, whatever the
// server's spelling, hostile shapes among them (a blank before a slash, a query or a fragment of
// its own, the client's own query words, a URL made of a link given as the link).
TEST(OwnFileJudgeTest, TheUrlMadeOfALinkSpellsTheLink) {
  const char* const links[] = {
      "file/get/T1", "/file/get/T1", "file/get/T1\r\n", "file/get/T1/", " /file/get/T1", "file/get/T1/ \r\n",
      "\t//file/get/T1//\t", "file/get/T1?x=1", "file/get/T1#part", "file/get/T1?domainName=a&userId=b",
      "domainName=x", "file&userId=q", "?", "\r\n", "/", " / ",
      "http://other:8/space/file/get/T1?domainName=corp.com&userId=alice%40corp.com",
      "http://h:1/space/http://h:1/space/T1?domainName=d&userId=u?domainName=d&userId=u",
  };
  const struct {
    const char *user, *server, *domain;
  } settings[] = {{"alice@corp.com", "h:1", "corp.com"}, {"a&b@d.com", "10.0.0.1:8080", "d.com"},
                  {"u", "host", "x?y#z"}};
  for (const char* link : links) {
    for (const auto& set : settings) {
      SCOPED_TRACE(std::string("link \"") + link + "\" at " + set.server);
      const std::string url = NPMP_Response::makeDownloadUrl(set.user, set.server, set.domain, link);
      ASSERT_FALSE(url.empty());
      EXPECT_EQ(OwnFileJudge::linkOf(link), OwnFileJudge::linkOf(url)) << url;
    }
  }
  EXPECT_EQ("file/get/T1", OwnFileJudge::linkOf(" /file/get/T1"));
  EXPECT_EQ("file/get/T1", OwnFileJudge::linkOf("file/get/T1/ "));
  EXPECT_EQ("", OwnFileJudge::linkOf(" / \r\n"));
}

}  // namespace
}  // namespace recordtest
