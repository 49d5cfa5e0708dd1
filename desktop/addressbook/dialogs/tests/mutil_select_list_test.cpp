// The multi-select list: entries from "MutilListItem.xml", the address inside an entry text,
// selection by click, by Ctrl and Shift, by a dragged rectangle, and the context menu.
#include "DialogTestSupport.h"

using namespace DuiLib;
using namespace abdlgtest;
namespace A = DuiLib::Automation;

namespace {

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useSourceSkins();
    host_.reset(new HostWindow(
        "<Window size=\"400,600\"><VerticalLayout><MutilSelectList name=\"list\" header=\"hidden\"/>"
        "</VerticalLayout></Window>"));
    list_ = dynamic_cast<CMutilSelectList*>(host_->find("list"));
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override { host_.reset(); }
  void fill(int n) {
    for (int i = 0; i < n; ++i) list_->AddItem(("name" + std::to_string(i) + "<u" + std::to_string(i) + "@corp>").c_str());
  }
  // n entries added at once, laid out; their texts.
  std::vector<std::string> fillMany(int n) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back("name" + std::to_string(i) + "<u" + std::to_string(i) + "@corp>");
    list_->AddItems(texts, false);
    host_->GetPaintManager().UpdateLayout();
    return texts;
  }
  std::vector<std::string> selected() {
    std::vector<std::string> out;
    list_->GetSelectedTexts(out);
    return out;
  }
  CControlUI* label(int i) { return host_->GetPaintManager().FindSubControlByName(list_->GetItemAt(i), "listitem"); }
  POINT centreOf(int i) {
    RECT rc = list_->GetItemAt(i)->GetPos();
    return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  }

  std::unique_ptr<HostWindow> host_;
  CMutilSelectList* list_ = nullptr;
};

TEST_F(ListTest, EntriesKeepTheirTextAndAddressesAreReadBetweenTheSigns) {
  list_->AddItem("Alice<alice@corp>");
  list_->AddItem("Alice<alice@corp>");  // the list itself does not refuse a second one
  EXPECT_EQ(list_->GetCount(), 2);
  EXPECT_TRUE(list_->HasItemText("Alice<alice@corp>"));
  EXPECT_FALSE(list_->HasItemText("Alice"));
  EXPECT_EQ(label(0)->GetTag(), reinterpret_cast<UINT_PTR>(list_->GetItemAt(0)));
  list_->AddItem("plain");
  std::vector<std::string> addresses;
  list_->GetAddresses(addresses);
  EXPECT_EQ(addresses, (std::vector<std::string>{"alice@corp", "alice@corp", "plain"}));

  struct Case {
    const char* text;
    const char* address;
  } cases[] = {
      {"Bob<bob@corp>", "bob@corp"},
      {"<>", ""},
      {"no signs", "no signs"},
      {"before>after", "before"},
      {"name<tail", "tail"},
      {"A<B<x@corp>", "x@corp"},       // a display name holding "<"
      {"A>B<x@corp>", "x@corp"},       // or ">"
      {"x@corp [a>b]<x@corp>", "x@corp"},
  };
  for (const auto& c : cases) EXPECT_EQ(CMutilSelectList::AddressOf(c.text), c.address) << c.text;
}

// A thousand entries: rows only for what the list shows, further ones as the wheel scrolls to
// them, in place of the ones that left the view; every entry counts, is found and gives its
// address, in order.
TEST_F(ListTest, RowsAreMadeAsTheListIsScrolledToThem) {
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back("name" + std::to_string(i) + "<u" + std::to_string(i) + "@corp>");
  list_->AddItems(texts, true);
  list_->AddItems({texts[999], "x<x@corp>"}, true);  // the last one is there already
  host_->GetPaintManager().UpdateLayout();
  const int shown = list_->GetCount();
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, 100);
  EXPECT_EQ(list_->GetEntryCount(), 1001);
  EXPECT_TRUE(list_->HasItemText(texts[999].c_str()));
  std::vector<std::string> addresses, all;
  list_->GetAddresses(addresses);
  ASSERT_EQ(addresses.size(), 1001u);
  EXPECT_EQ(addresses[999], "u999@corp");
  EXPECT_EQ(addresses[1000], "x@corp");
  list_->GetTexts(all);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 1000), texts);

  ASSERT_TRUE(A::Wheel(label(0), 30));
  host_->GetPaintManager().UpdateLayout();
  EXPECT_LE(list_->GetCount(), shown);
  const int first = list_->GetFirstShown();
  EXPECT_GT(first, 0);
  EXPECT_EQ(label(0)->GetText().str(), texts[(size_t)first]);
  EXPECT_EQ(list_->GetItemAt(0)->GetInterface("ListItem") ? static_cast<IListItemUI*>(list_->GetItemAt(0)->GetInterface("ListItem"))->GetIndex() : -1, first);

  // The selected entries go; the entries below them move up.
  list_->HomeUp();
  host_->GetPaintManager().UpdateLayout();
  A::Click(label(0));
  list_->RemoveSelected();
  EXPECT_EQ(list_->GetEntryCount(), 1000);
  host_->GetPaintManager().UpdateLayout();
  EXPECT_EQ(label(0)->GetText().str(), texts[1]);
  list_->RemoveAll();
  EXPECT_EQ(list_->GetEntryCount(), 0);
  EXPECT_EQ(list_->GetScrollPos().cy, 0);
}

// Entries of a set (a search's hits, a unit's contacts): a text is made only for a row in view,
// or where two entries share an address (to tell whether their texts are one); a set whose
// texts are all different goes into an empty list with none but its rows'. Selected entries pass
// to another list as entries.
TEST_F(ListTest, EntriesOfASetGetTheirTextsOnlyWhenShownOrWhenTheirAddressesMeet) {
  struct Set : CMutilSelectList::EntrySet {
    Set(size_t n, bool distinct, size_t* made) : n_(n), distinct_(distinct), made_(made) {}
    size_t size() const override { return n_; }
    std::string text(size_t i) const override {
      ++*made_;
      return "name" + std::to_string(i % 1000) + "<u" + std::to_string(i % 1000) + "@corp>";
    }
    std::string address(size_t i) const override { return "u" + std::to_string(i % 1000) + "@corp"; }
    bool distinct() const override { return distinct_; }
    size_t n_;
    bool distinct_;
    size_t* made_;
  };
  CPaintManagerUI& pm = host_->GetPaintManager();
  size_t made = 0;
  list_->SetEntries(std::make_shared<Set>(100000, false, &made));  // no entry left out: none made
  pm.UpdateLayout();
  EXPECT_EQ(list_->GetEntryCount(), 100000);
  EXPECT_GT(made, 0u);
  EXPECT_LE(made, (size_t)list_->GetCount());
  list_->EndDown();
  pm.UpdateLayout();
  EXPECT_EQ(label(list_->GetCount() - 1)->GetText().str(), "name999<u999@corp>");

  // Into a list that holds some of them: the set's repeats are left out, texts made only for
  // the entries whose address is held already.
  CMutilSelectList other(&pm);
  other.AddItem("name5<u5@corp>");
  other.AddItem("Other<u6@corp>");  // one address, another text: a different entry
  made = 0;
  other.AddEntries(std::make_shared<Set>(3000, false, &made), true);
  EXPECT_EQ(other.GetEntryCount(), 1001);
  EXPECT_LT(made, 3000u * 2);
  std::vector<std::string> texts;
  other.GetTexts(texts);
  EXPECT_EQ(texts[2], "name0<u0@corp>");
  EXPECT_TRUE(other.HasItemText("Other<u6@corp>"));
  EXPECT_TRUE(other.HasItemText("name6<u6@corp>"));
  EXPECT_FALSE(other.HasItemText("name6<u7@corp>"));

  // Selected entries to another list: a set that does not say its texts differ is told apart
  // by address; one that does passes without a text made.
  list_->SelectAll(true);
  CMutilSelectList target(&pm);
  target.AddSelectedOf(*list_, true);
  EXPECT_EQ(target.GetEntryCount(), 1000);  // each text once
  made = 0;
  CMutilSelectList distinct(&pm);
  list_->SetEntries(std::make_shared<Set>(1000, true, &made));
  list_->SelectRange(10, 999);
  made = 0;
  distinct.AddSelectedOf(*list_, true);
  EXPECT_EQ(distinct.GetEntryCount(), 990);
  EXPECT_LE(made, (size_t)distinct.GetCount());  // its rows' texts only
  std::vector<std::string> addresses;
  distinct.GetAddresses(addresses);
  EXPECT_EQ(addresses.front(), "u10@corp");
  list_->SetEntries(nullptr);
  EXPECT_EQ(list_->GetEntryCount(), 0);
}

// Twenty thousand entries: wherever the list is scrolled (the end, the middle, a page down, the
// top, the wheel) it holds rows only for the entries in view, each showing its entry; a click on
// the first entry, End, and Shift+click on the last selects every entry without making their
// rows, and so does select all.
TEST_F(ListTest, OnlyTheEntriesInViewHaveRowsWhereverTheListIsScrolled) {
  const int n = 20000;
  const std::vector<std::string> texts = fillMany(n);
  CPaintManagerUI& pm = host_->GetPaintManager();
  ASSERT_GT(list_->GetCount(), 0);
  const int rowHeight = list_->GetItemAt(0)->GetFixedHeight();
  const RECT pos = list_->GetPos();
  const int inView = (pos.bottom - pos.top) / rowHeight + 2;  // a row cut at each end
  auto showsItsEntries = [&](const char* where) {
    SCOPED_TRACE(where);
    pm.UpdateLayout();
    ASSERT_GT(list_->GetCount(), 0);
    EXPECT_LE(list_->GetCount(), inView);
    // The first row is the entry at the scroll position, the others follow it.
    const int first = list_->GetScrollPos().cy / rowHeight;
    for (int r = 0; r < std::min(list_->GetCount(), inView); ++r)
      ASSERT_EQ(label(r)->GetText().str(), texts[(size_t)(first + r)]) << r;
  };
  showsItsEntries("top");
  list_->EndDown();
  showsItsEntries("end");
  EXPECT_EQ(list_->GetScrollPos().cy, n * rowHeight - (pos.bottom - pos.top));
  list_->SetScrollPos(SIZE{0, list_->GetScrollRange().cy / 2});
  showsItsEntries("middle");
  list_->PageDown();
  showsItsEntries("a page down");
  list_->HomeUp();
  showsItsEntries("home");
  ASSERT_TRUE(A::Wheel(label(0), 5));
  showsItsEntries("the wheel");
  EXPECT_GT(list_->GetScrollPos().cy, 0);

  list_->HomeUp();
  pm.UpdateLayout();
  A::Select(label(0));
  list_->EndDown();
  pm.UpdateLayout();
  A::HoldKey(*host_, VK_SHIFT, true);
  A::Select(label(list_->GetCount() - 1));
  A::HoldKey(*host_, VK_SHIFT, false);
  EXPECT_EQ(list_->GetSelectedCount(), n);
  showsItsEntries("selected to the end");
  list_->SelectAll(false);
  EXPECT_EQ(list_->GetSelectedCount(), 0);
  list_->SelectAll(true);
  EXPECT_EQ(list_->GetSelectedCount(), n);
  EXPECT_LE(list_->GetCount(), inView);
  list_->RemoveSelected();
  EXPECT_EQ(list_->GetEntryCount(), 0);
  EXPECT_EQ(list_->GetCount(), 0);
}

// Scrolled to its end, the list loses most of its entries (a Shift+click range removed): the
// scroll position comes back within the range and the rows show the entries now at the end;
// one entry added then shows below them, and a clear leaves no row.
TEST_F(ListTest, RemovingEntriesBelowTheScrollPositionBringsTheRowsBackToTheEnd) {
  const int n = 5000;
  const std::vector<std::string> texts = fillMany(n);
  CPaintManagerUI& pm = host_->GetPaintManager();
  list_->EndDown();
  pm.UpdateLayout();
  ASSERT_TRUE(list_->SelectRange(10, n - 1));
  list_->RemoveSelected();
  pm.UpdateLayout();
  EXPECT_EQ(list_->GetEntryCount(), 10);
  EXPECT_EQ(list_->GetScrollPos().cy, 0);
  ASSERT_EQ(list_->GetCount(), 10);
  for (int r = 0; r < 10; ++r) EXPECT_EQ(label(r)->GetText().str(), texts[(size_t)r]);
  list_->AddItem("late<late@corp>");
  pm.UpdateLayout();
  ASSERT_EQ(list_->GetCount(), 11);
  EXPECT_EQ(label(10)->GetText().str(), "late<late@corp>");
  EXPECT_EQ(list_->GetSelectedCount(), 0);
  list_->RemoveAll();
  pm.UpdateLayout();
  EXPECT_EQ(list_->GetCount(), 0);
}

TEST_F(ListTest, ClicksSelectOneEntryCtrlTogglesShiftSelectsARangeAndRemoveTakesTheSelected) {
  fill(5);
  list_->RemoveSelected();  // nothing selected: nothing goes
  EXPECT_EQ(list_->GetCount(), 5);
  A::Select(label(1));
  EXPECT_EQ(selected(), (std::vector<std::string>{"name1<u1@corp>"}));
  A::Select(label(2));
  EXPECT_EQ(list_->GetSelectedCount(), 1);
  A::HoldKey(*host_, VK_CONTROL, true);
  A::Select(label(4));
  A::HoldKey(*host_, VK_CONTROL, false);
  EXPECT_EQ(selected(), (std::vector<std::string>{"name2<u2@corp>", "name4<u4@corp>"}));
  A::Select(label(0));
  A::HoldKey(*host_, VK_SHIFT, true);
  A::Select(label(2));
  A::HoldKey(*host_, VK_SHIFT, false);
  EXPECT_EQ(list_->GetSelectedCount(), 3);
  list_->RemoveSelected();
  std::vector<std::string> addresses;
  list_->GetAddresses(addresses);
  EXPECT_EQ(addresses, (std::vector<std::string>{"u3@corp", "u4@corp"}));
  list_->SelectAll(true);
  list_->SelectAll(false);
  EXPECT_EQ(list_->GetSelectedCount(), 0);
}

TEST_F(ListTest, ADraggedRectangleSelectsTheRowsItTouchesInEitherDirection) {
  fill(6);
  POINT top = centreOf(1), bottom = centreOf(3);
  A::Drag(list_, top, bottom);
  EXPECT_EQ(selected(), (std::vector<std::string>{"name1<u1@corp>", "name2<u2@corp>", "name3<u3@corp>"}));
  EXPECT_FALSE(list_->IsDragging());
  EXPECT_EQ(GetCapture(), nullptr);
  list_->SelectAll(false);
  A::Drag(list_, POINT{bottom.x + 30, bottom.y}, POINT{top.x - 30, top.y});  // up and to the left
  EXPECT_EQ(list_->GetSelectedCount(), 3);

  // Within 20 pixels of the press both ways: no rectangle selection.
  list_->SelectAll(false);
  POINT start = centreOf(0);
  A::Drag(list_, start, POINT{start.x + 20, start.y + 20});
  EXPECT_EQ(list_->GetSelectedCount(), 0);
  A::Drag(list_, start, POINT{start.x, start.y + 21});
  EXPECT_EQ(list_->GetSelectedCount(), 2);
}

TEST_F(ListTest, ARowThatIsNotSelectableByRectangleEndsTheSelectionThere) {
  fill(2);
  CDialogBuilder builder;
  CControlUI* odd = builder.Create("<ListContainerElement height=\"22\"><Label name=\"listitem\" text=\"odd\"/>"
                                   "</ListContainerElement>",
                                   nullptr, nullptr, &host_->GetPaintManager());
  ASSERT_TRUE(list_->Add(odd));
  list_->AddItem("after<after@corp>");
  A::Select(label(3));  // selected before the drag, left alone by it
  A::HoldKey(*host_, VK_CONTROL, true);
  A::Select(label(0));
  A::HoldKey(*host_, VK_CONTROL, false);
  RECT rc{0, 0, 400, 600};
  list_->SelectInRect(RECT{0, 0, 0, 0});
  EXPECT_EQ(selected(), (std::vector<std::string>{"after<after@corp>"}));
  list_->SelectInRect(rc);
  EXPECT_EQ(list_->GetSelectedCount(), 3);  // the first two, and the untouched last one
  EXPECT_FALSE(list_->Add(nullptr));
  EXPECT_FALSE(list_->RemoveAt(10));
}

TEST_F(ListTest, TheContextMenuIsANotificationWhenEnabledAndEndsADrag) {
  fill(2);
  A::ContextMenu(list_);
  EXPECT_EQ(host_->count("menu"), 0);
  list_->SetContextMenuUsed(true);
  A::RightClick(label(0));
  EXPECT_EQ(host_->count("menu"), 1);
  TEventUI down;
  down.Type = UIEVENT_BUTTONDOWN;
  down.ptMouse = centreOf(0);
  list_->Event(down);
  EXPECT_TRUE(list_->IsDragging());
  TEventUI end;
  end.Type = UIEVENT_ENDDRAGMENU;
  list_->Event(end);
  EXPECT_FALSE(list_->IsDragging());
  EXPECT_EQ(host_->count("menu"), 2);
}

}  // namespace
