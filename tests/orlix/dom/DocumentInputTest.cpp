// The document's input routing: hover chains, press and release as clicks, focus order, key and
// character forwarding, rebuild requests and media changes. A hit test by element id stands in for
// the render tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.ElTextInput.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

// A recording host: link clicks and the last cursor set are kept in fields, so a test can check
// what the document asked of its container.
struct THost : TOrlixContainer {
  // 1000 px is wider than the 600 px limit in LoadPage's media rule, so that rule starts out not
  // matching.
  THost() { ClientWidth = 1000; }
  void OnAnchorClick(const std::string& href, TOrlixElement*) override { Links.push_back(href); }
  void SetCursor(const std::string& cursor) override { Cursor = cursor; }
  std::vector<std::string> Links;
  std::string Cursor;
};

class DocumentInput : public ::testing::Test {
 protected:
  // Call this before At: the hit test indexes Target without a bounds check, and Target is not
  // emptied here, so entries from an earlier page would stay in it.
  void LoadPage(const std::string& html) {
    Doc = TOrlixDocument::CreateFromString(
        "<!doctype html><style>@media (max-width: 600px) { p { color: red } }"
        " a:hover { color: green }</style><body>" +
            html,
        &Host, "", "");
    // The point's x picks the element: elements with ids e0, e1, ... at x = 0, 1, ...
    Doc->SetHitTest([this](float x, float, float, float) { return Target[static_cast<size_t>(x)]; });
  }
  // Gives null when the id is not found or is not a tag element; Has dereferences the result
  // unchecked, so its ids must exist on the page.
  TOrlixHtmlTag* Tag(const std::string& id) { return dynamic_cast<TOrlixHtmlTag*>(Doc->FindById(id)); }
  bool Has(const std::string& id, int32_t pseudo) { return Tag(id)->HasPseudoClass(pseudo); }
  // Appends the element and returns its index as the x to pass on: the first call gives 0, the
  // next 1, even for the same id. An empty id stores null, a point that hits nothing.
  float At(const std::string& id) {
    Target.push_back(id.empty() ? nullptr : Doc->FindById(id));
    return static_cast<float>(Target.size() - 1);
  }

  // Declared before Doc so that it is destroyed after it, since the document was given its
  // address.
  THost Host;
  std::unique_ptr<TOrlixDocument> Doc;
  std::vector<TOrlixElement*> Target;
};

TEST_F(DocumentInput, HoverMovesAlongTheAncestorChain) {
  LoadPage("<div id=d><a id=a href=x><b id=b>t</b></a></div><p id=p>q</p>");
  EXPECT_TRUE(Doc->OnMouseOver(At("b"), 0, 0, 0));
  EXPECT_TRUE(Has("b", osid_hover) && Has("a", osid_hover) && Has("d", osid_hover));
  // CSS green is rgb(0, 128, 0), while an unhovered link is blue with G at 0, so this channel
  // alone tells the two states apart.
  EXPECT_EQ(Doc->FindById("a")->GetCss().Color.G, 128);  // a:hover restyled
  EXPECT_TRUE(Doc->OnMouseOver(At("a"), 0, 0, 0));       // the child loses it, the parent keeps it
  EXPECT_FALSE(Has("b", osid_hover));
  EXPECT_TRUE(Has("a", osid_hover));
  // A new x but the same element, so the hover chain does not change and the call returns false.
  EXPECT_FALSE(Doc->OnMouseOver(At("a"), 0, 0, 0));
  EXPECT_EQ(Host.Cursor, "pointer");
  EXPECT_TRUE(Doc->OnMouseOver(At("p"), 0, 0, 0));
  EXPECT_FALSE(Has("d", osid_hover));
  EXPECT_EQ(Doc->FindById("a")->GetCss().Color.G, 0);
  EXPECT_TRUE(Doc->OnMouseLeave());
  EXPECT_EQ(Doc->GetHoverElement(), nullptr);
  EXPECT_EQ(Host.Cursor, "auto");
}

TEST_F(DocumentInput, ReleaseIsAClickOnlyWithinThePressedChain) {
  LoadPage("<a id=a href=go><b id=b>t</b></a><p id=p1>1</p><p id=p2>2</p>");
  Doc->OnLButtonDown(At("a"), 0, 0, 0);
  // b lies inside the pressed a, so the release still counts and the click reaches the link's
  // href.
  Doc->OnLButtonUp(At("b"), 0, 0, 0);
  EXPECT_EQ(Host.Links, std::vector<std::string>{"go"});
  Doc->OnLButtonDown(At("b"), 0, 0, 0);
  // p1 is outside the pressed chain: no second link is recorded, yet the active state on b must
  // still be cleared.
  Doc->OnLButtonUp(At("p1"), 0, 0, 0);
  EXPECT_EQ(Host.Links.size(), 1u);
  EXPECT_FALSE(Has("b", osid_active));
  EXPECT_FALSE(Doc->OnLButtonDown(At(""), 0, 0, 0));  // nothing hit
}

TEST_F(DocumentInput, FocusOrderKeysAndCharacters) {
  LoadPage(
      "<input id=i1 value=ab><div style='display:none'><input id=hidden></div><input id=i2 disabled>"
      "<textarea id=t>x</textarea>");
  EXPECT_TRUE(Doc->FocusNext(false));
  EXPECT_EQ(Doc->GetFocusedElement(), Doc->FindById("i1"));
  EXPECT_TRUE(Has("i1", osid_focus));
  // Typing goes in after the initial value, giving "abc"; the left key then puts the caret before
  // c, so "-" makes "ab-c".
  EXPECT_TRUE(Doc->OnChar("c"));
  EXPECT_TRUE(Doc->OnKeyDown(okLeft, 0));
  EXPECT_TRUE(Doc->OnChar("-"));
  EXPECT_EQ(dynamic_cast<TOrlixElTextBase*>(Doc->FindById("i1"))->Value, "ab-c");
  EXPECT_TRUE(Doc->FocusNext(false));  // past the hidden and the disabled field
  EXPECT_EQ(Doc->GetFocusedElement(), Doc->FindById("t"));
  EXPECT_FALSE(Has("i1", osid_focus));
  // Without wrapping, the last field has no successor: the call returns false and the focus stays
  // where it is. Passing true wraps round, in either direction.
  EXPECT_FALSE(Doc->FocusNext(false));
  EXPECT_EQ(Doc->GetFocusedElement(), Doc->FindById("t"));
  EXPECT_TRUE(Doc->FocusNext(true));
  EXPECT_EQ(Doc->GetFocusedElement(), Doc->FindById("i1"));
  EXPECT_TRUE(Doc->FocusPrevious(true));
  EXPECT_EQ(Doc->GetFocusedElement(), Doc->FindById("t"));
  Doc->OnLButtonDown(At("i1"), 0, 0, 0);  // a press on a field focuses it
  EXPECT_EQ(Doc->GetFocusedElement(), Doc->FindById("i1"));
  Doc->OnLButtonDown(At(""), 0, 0, 0);  // a press on nothing removes the focus
  EXPECT_EQ(Doc->GetFocusedElement(), nullptr);
  // With no focused element there is nothing to take the key.
  EXPECT_FALSE(Doc->OnKeyDown(okLeft, 0));
}

TEST_F(DocumentInput, FocusAndPressRestyleTheirRules) {
  // Each rule shows in its own colour channel: R for focus, B for focus-within and G for active,
  // lime being 255 there.
  LoadPage(
      "<style>input:focus { color: red } div:focus-within { color: blue } b:active { color: lime }</style>"
      "<div id=d><input id=i></div><b id=b>t</b>");
  const auto green = [this](const std::string& id) { return Doc->FindById(id)->GetCss().Color.G; };
  EXPECT_EQ(Doc->FindById("i")->GetCss().Color.R, 0);
  EXPECT_TRUE(Doc->FocusNext(false));
  EXPECT_EQ(Doc->FindById("i")->GetCss().Color.R, 255);
  EXPECT_EQ(Doc->FindById("d")->GetCss().Color.B, 255);
  EXPECT_TRUE(Doc->OnLButtonDown(At("b"), 0, 0, 0));  // the press moves the focus away and activates b
  EXPECT_EQ(Doc->FindById("i")->GetCss().Color.R, 0);
  EXPECT_EQ(Doc->FindById("d")->GetCss().Color.B, 0);
  EXPECT_EQ(green("b"), 255);
  Doc->OnLButtonUp(At("b"), 0, 0, 0);
  EXPECT_EQ(green("b"), 0);
}

TEST_F(DocumentInput, RebuildRequestsAndMediaChanges) {
  LoadPage("<p id=p>x</p>");
  int calls = 0;
  Doc->SetChangeCallback([&] { ++calls; });
  Doc->RebuildDone();
  // Two requests in a row after RebuildDone reach the callback as one call.
  Doc->RequestRebuild();
  Doc->RequestRebuild();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(Doc->MediaChanged());
  // 500 falls below the 600 px limit, so the query now matches. MediaChanged only reports this: p
  // keeps its old colour, R 0, until Restyle applies the rule.
  Host.ClientWidth = 500;
  EXPECT_TRUE(Doc->MediaChanged());
  EXPECT_EQ(Doc->FindById("p")->GetCss().Color.R, 0);
  Doc->Restyle();
  EXPECT_EQ(Doc->FindById("p")->GetCss().Color.R, 255);
  // The restyle worked with the new width, so there is no difference left to report.
  EXPECT_FALSE(Doc->MediaChanged());
  EXPECT_EQ(calls, 2);  // the restyle tells the host
}

}  // namespace
