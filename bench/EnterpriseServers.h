// The fake single sign-on and XCAP servers of the tests, on 127.0.0.1, serving the enterprise
// book (EnterpriseBook.h) of `people` to one user, with tickets required: what the lines that
// fetch a large book talk to.
#pragma once

#include <string>

#include "EnterpriseBook.h"
#include "testing/FakeSsoServer.h"
#include "testing/FakeXcapServer.h"

namespace pwbench {

struct EnterpriseServers {
  EnterpriseServers(int people, const char* user, const char* password) : xcap(&sso) {
    if (!listening()) return;
    xcap.requireSso(true);
    sso.addUser(user, password);
    xcap.putDocument("resource-lists/myusers/" + std::string(user) + "/buddys", enterpriseBook(people));
  }
  bool listening() const { return sso.isListening() && xcap.isListening(); }

  pwtest::FakeSsoServer sso;
  pwtest::FakeXcapServer xcap;
};

}  // namespace pwbench
