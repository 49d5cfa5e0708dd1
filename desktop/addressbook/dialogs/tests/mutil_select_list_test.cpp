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

// A thousand entries: rows are made for what the list shows and a page below it, and further
// ones as the wheel scrolls to them; the entries without a row count, are found and give their
// addresses, in order.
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
  EXPECT_GT(list_->GetCount(), shown);
  EXPECT_LT(list_->GetCount(), 1001);
  EXPECT_EQ(label(list_->GetCount() - 1)->GetText().str(), texts[(size_t)list_->GetCount() - 1]);

  // The selected rows go; the entries below them move up.
  A::Click(label(0));
  list_->RemoveSelected();
  EXPECT_EQ(list_->GetEntryCount(), 1000);
  EXPECT_EQ(label(0)->GetText().str(), texts[1]);
  list_->RemoveAll();
  EXPECT_EQ(list_->GetEntryCount(), 0);
  EXPECT_EQ(list_->GetScrollPos().cy, 0);
}

// Entries from a source (a search's hits): the source is asked for texts only as rows are made;
// an entry that gives no text (its contact gone) and a text given before are left out, so the
// count is what the source may still give and shrinks to what it gave once it is read to its
// end. Adding after them reads the source to its end first; RemoveAll drops it.
TEST_F(ListTest, EntriesFromASourceGetTheirTextsOnlyWhenTheirRowsAreMade) {
  struct Source : CMutilSelectList::EntrySource {
    explicit Source(size_t* asked) : asked_(asked) {}
    size_t remaining() const override { return 1000 - next_; }
    void take(size_t count, std::vector<std::string>& texts) override {
      for (size_t end = std::min<size_t>(1000, next_ + count); next_ < end; ++next_, ++*asked_) {
        if (next_ % 100 == 50) continue;                                      // gone
        if (next_ == 7) texts.push_back("name6<u6@corp>");                    // a text given before
        else texts.push_back("name" + std::to_string(next_) + "<u" + std::to_string(next_) + "@corp>");
      }
    }
    size_t* asked_;
    size_t next_ = 0;
  };
  size_t asked = 0;
  list_->AddItem("old<old@corp>");
  list_->SetEntrySource(std::unique_ptr<CMutilSelectList::EntrySource>(new Source(&asked)));
  host_->GetPaintManager().UpdateLayout();
  EXPECT_GT(list_->GetCount(), 0);
  EXPECT_LT(asked, 100u);
  EXPECT_EQ(list_->GetTextsWithoutRow(), 0u);
  EXPECT_EQ(list_->GetEntryCount(), list_->GetCount() + (int)(1000 - asked));
  EXPECT_EQ(label(0)->GetText().str(), "name0<u0@corp>");
  EXPECT_EQ(label(7)->GetText().str(), "name8<u8@corp>");

  ASSERT_TRUE(A::Wheel(label(0), 30));
  EXPECT_GT(asked, 60u);
  EXPECT_LT(asked, 1000u);
  std::vector<std::string> all;
  list_->GetTexts(all);
  EXPECT_EQ(asked, 1000u);
  ASSERT_EQ(all.size(), 989u);
  EXPECT_EQ(list_->GetEntryCount(), 989);
  EXPECT_EQ(all[48], "name49<u49@corp>");
  EXPECT_EQ(all[49], "name51<u51@corp>");
  EXPECT_EQ(all.back(), "name999<u999@corp>");
  list_->AddItems({"x<x@corp>", "name999<u999@corp>"}, true);
  EXPECT_EQ(list_->GetEntryCount(), 990);

  list_->SetEntrySource(std::unique_ptr<CMutilSelectList::EntrySource>(new Source(&asked)));
  list_->RemoveAll();
  EXPECT_EQ(list_->GetEntryCount(), 0);
  list_->SetEntrySource(nullptr);
  EXPECT_EQ(list_->GetEntryCount(), 0);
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
