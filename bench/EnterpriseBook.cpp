// The enterprise-shaped book of the lines that fetch a large address book (see EnterpriseBook.h).
#include "EnterpriseBook.h"

#include <vector>

namespace pwbench {

namespace {

// Divisions, departments and teams nest in that order; the team count must equal the sum of
// teamsOf over all 120 departments, or the build loop's running team number would not line up with
// `members`.
const int kDivisions = 12;
const int kDepartmentsPerDivision = 10;
const int kDepartments = kDivisions * kDepartmentsPerDivision;  // 120
const int kTeams = kDepartments * 27 / 2;                        // 1,620: 13 and 14 a department

// Family names by share: "张" about 8.6% of the people (of 1,000 slots, 86).
const char* const kFamily[] = {u8"王", u8"李", u8"刘", u8"陈", u8"杨", u8"黄", u8"赵", u8"吴", u8"周", u8"徐",
                               u8"孙", u8"马", u8"朱", u8"胡", u8"郭", u8"何", u8"高", u8"林", u8"罗", u8"郑",
                               u8"梁", u8"谢", u8"宋", u8"唐", u8"许", u8"韩", u8"冯", u8"邓", u8"曹"};
const char* const kGiven[] = {u8"伟", u8"芳", u8"娜", u8"敏", u8"静", u8"丽", u8"强", u8"磊", u8"军", u8"洋",
                              u8"勇", u8"艳", u8"杰", u8"娟", u8"涛", u8"明", u8"超", u8"秀", u8"霞", u8"平",
                              u8"刚", u8"桂", u8"英", u8"华", u8"玉", u8"萍", u8"红", u8"鹏", u8"辉", u8"建",
                              u8"文", u8"斌", u8"宇", u8"浩", u8"凯", u8"健", u8"俊", u8"帆", u8"晨", u8"瑶"};
const char* const kUnit[] = {u8"研发", u8"市场", u8"销售", u8"财务", u8"人力", u8"法务", u8"采购", u8"运维",
                             u8"测试", u8"产品"};

// Multiplying by 7919 modulo 1000 spreads consecutive numbers over the 1,000 slots. Slots below 86
// get the fixed family name; the rest index kFamily by slot % 29. Example: i = 1 gives slot 919,
// so kFamily[20], then kGiven[0], and a second given name kGiven[1] because 1 % 3 != 0.
std::string nameOf(int i) {
  const int slot = static_cast<int>((static_cast<long long>(i) * 7919) % 1000);
  std::string name = slot < 86 ? u8"张" : kFamily[slot % 29];
  name += kGiven[(i / 7) % 40];
  if (i % 3 != 0) name += kGiven[(i / 280 + i) % 40];
  return name;
}

void appendEntry(std::string& doc, int i) {
  doc += "<entry uri=\"user" + std::to_string(i) + "@corp.example.com\"><display-name>" + nameOf(i) +
         "</display-name><nickname>e" + std::to_string(100000 + i) + "</nickname></entry>";
}

// Even departments get 13 teams and odd ones 14, so the 120 departments hold 60*13 + 60*14 = 1,620
// teams, which is kTeams.
int teamsOf(int department) { return 13 + department % 2; }

}  // namespace

std::string enterpriseBook(int people) {
  std::vector<std::vector<int>> members(kTeams);
  for (int i = 0; i < people; ++i) {
    // The 64-bit product keeps i * 1,620 from overflowing for large books. Teams get equal
    // consecutive shares: with 16,200 people, person 10 lands in team 1.
    const int team = static_cast<int>(static_cast<long long>(i) * kTeams / people);
    members[static_cast<size_t>(team)].push_back(i);
  }
  for (int i = 5; i < people; i += 33) {  // a second team, in the other half of the company
    const int team = static_cast<int>(static_cast<long long>(i) * kTeams / people);
    // The offset of 810 is below 1,620, so the second team is never the first. Starting at 5 with
    // a step of 33 gives about 3% of people a second entry.
    members[static_cast<size_t>((team + kTeams / 2) % kTeams)].push_back(i);
  }
  std::string doc;
  doc.reserve(static_cast<size_t>(people) * 120 + 200000);
  doc += u8"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         u8"<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">"
         u8"<list name=\"organization\"><display-name>示例集团</display-name>";
  // A running team number across all departments, matching the index order of `members`.
  int team = 0;
  for (int v = 0; v < kDivisions; ++v) {
    doc += "<list name=\"div" + std::to_string(v) + "\"><display-name>" + kUnit[v % 10] + u8"事业部" +
           std::to_string(v) + "</display-name>";
    for (int d = v * kDepartmentsPerDivision; d < (v + 1) * kDepartmentsPerDivision; ++d) {
      doc += "<list name=\"dep" + std::to_string(d) + "\"><display-name>" + kUnit[d % 10] + u8"部" +
             std::to_string(d) + "</display-name>";
      for (int t = 0; t < teamsOf(d); ++t, ++team) {
        doc += "<list name=\"team" + std::to_string(team) + "\"><display-name>" + kUnit[team % 10] + u8"组" +
               std::to_string(team) + "</display-name>";
        for (int i : members[static_cast<size_t>(team)]) appendEntry(doc, i);
        doc += "</list>";
      }
      doc += "</list>";
    }
    doc += "</list>";
  }
  doc += "</list></resource-lists>\n";
  return doc;
}

}  // namespace pwbench
