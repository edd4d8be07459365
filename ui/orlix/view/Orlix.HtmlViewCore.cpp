/*
 * Holds one source text and shows it as a laid-out document or an SVG picture, with scrolling,
 * zoom, selection, animations and an overlaid scroll bar. Reload builds the content from Source;
 * later changes just set NeedsLayout and ask for a repaint, and Paint runs the layout when it is
 * due. Host supplies sizes and receives repaint requests. Positions arrive in window px and are
 * divided by GetScale, while ScrollY, ContentHeight and the layout are in CSS px. Callbacks may
 * load new content in the middle of a handler, so handlers hold a TBusy, which delays freeing the
 * old content until the outermost one ends.
 */
#include "ui/orlix/view/Orlix.HtmlViewCore.h"

#include <algorithm>
#include <cmath>

#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.ElTextInput.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/dom/Orlix.Url.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/images/Orlix.ImageFile.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/paint/Orlix.Canvas.Qt.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.h"

// Counts a handler in BusyCount; the outermost one frees the documents replaced meanwhile.
class TOrlixHtmlViewCore::TBusy {
 public:
  // Handlers nest, for instance when a callback calls back into the view, hence a counter and not
  // a flag.
  explicit TBusy(TOrlixHtmlViewCore& core) : Core(core) { ++Core.BusyCount; }
  ~TBusy() {
    if (--Core.BusyCount == 0) Core.FreeDeferred();
  }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  TOrlixHtmlViewCore& Core;
};

namespace {

// Frees a document with the web fonts it loaded. Its canvas fonts are freed after the faces are
// unloaded; nothing is drawn with them any more.
void FreeDocument(std::unique_ptr<TOrlixDocument>& doc, TOrlixNativeContainer& container) {
  if (doc) container.ReleaseDocumentFonts(doc.get());
  doc.reset();
}

int CursorKind(const std::string& name) {
  if (name == "pointer") return ckPointer;
  if (name == "text") return ckText;
  if (name == "crosshair") return ckCrosshair;
  if (name == "move") return ckMove;
  return ckDefault;
}

}  // namespace

TOrlixHtmlViewCore::TOrlixHtmlViewCore(TOrlixQtCanvas& canvas, TOrlixClock& clock)
    : Canvas(canvas), Clock(clock), Container(std::make_unique<TOrlixNativeContainer>(canvas)) {
  AutoScrollTimer = Clock.MakeTimer([this] { AutoScrollTick(); });
  FadeTimer = Clock.MakeTimer([this] { FadeTick(); });
  AnimationTimer = Clock.MakeTimer([this] { AnimationTick(); });
  DecodeTimer = Clock.MakeTimer([this] { DecodeTick(); });
  Container->Now = [this] { return Clock.NowMs(); };
  // Links pass through HandleAnchorClick first, which deals with jumps inside the page; the others
  // go on to OnAnchorClick.
  Container->AnchorClickHandler = [this](TOrlixElement* el, const std::string& url) { HandleAnchorClick(el, url); };
  Container->ElementClickHandler = [this](TOrlixElement* el) { return OnElementClick ? OnElementClick(el) : false; };
  Container->FetchUrlHandler = [this](const std::string& url, std::string& bytes) {
    return OnFetchUrl ? OnFetchUrl(url, bytes) : false;
  };
  Container->StartAnimationHandler = [this](TOrlixElement* el, TOrlixAnimatedImage* image) {
    return StartAnimation(el, image);
  };
  Container->StopAnimationHandler = [this](TOrlixAnimationCursor* cursor) { StopAnimation(cursor); };
  // Lets the container ask whether a running cursor still points at an image before it drops that
  // image.
  Container->IsAnimationInUse = [this](const TOrlixAnimatedImage* image) {
    return std::any_of(Animations.begin(), Animations.end(), [image](const auto& c) { return c->Image == image; });
  };
}

TOrlixHtmlViewCore::~TOrlixHtmlViewCore() {
  AutoScrollTimer->Stop();
  FadeTimer->Stop();
  DecodeTimer->Stop();
  // Documents are freed while the container and the animation handlers still exist: FreeDocument
  // needs the container, and a StopAnimation call raised by the freeing still finds Animations and
  // its timer. Only then are the handlers cut and the container released.
  SvgRenderer.reset();
  FreeDocument(Document, *Container);
  for (auto& doc : DeferredDocs) FreeDocument(doc, *Container);
  DeferredDocs.clear();
  DeferredSvgs.clear();
  Container->StartAnimationHandler = nullptr;
  Container->StopAnimationHandler = nullptr;
  Container->IsAnimationInUse = nullptr;
  AnimationTimer->Stop();
  Animations.clear();
  Container.reset();
}

// ---- helpers ----

void TOrlixHtmlViewCore::Invalidate() {
  if (Host.Invalidate) Host.Invalidate();
}

void TOrlixHtmlViewCore::InvalidateDocRect(const TOrlixPosition& rect) {
  if (!Host.InvalidateRect) {
    Invalidate();
    return;
  }
  const double s = GetScale();
  // Document px become window px by removing the scroll offset and then scaling: Y 300 with
  // ScrollY 250 at scale 2 gives 100.
  Host.InvalidateRect(TOrlixPosition::Make(float(rect.X * s), float((rect.Y - ScrollY) * s), float(rect.Width * s),
                                           float(rect.Height * s)));
}

void TOrlixHtmlViewCore::InvalidateStrip() {
  const float w = float(Scrollbar.Width + 2 * Scrollbar.Margin);
  // ScrollY is passed as the top because InvalidateDocRect subtracts it again, which puts the
  // strip at the top of the window.
  InvalidateDocRect(TOrlixPosition::Make(ViewWidth() - w, ScrollY, w, ViewHeight()));
}

double TOrlixHtmlViewCore::GetScale() const {
  const double factor = Host.GetScaleFactor ? Host.GetScaleFactor() : 1.0;
  // A factor of zero or less counts as 1, since ViewWidth and ViewHeight divide by the result.
  return Zoom * (factor > 0 ? factor : 1.0);
}

float TOrlixHtmlViewCore::ViewWidth() const {
  return Host.GetClientWidth ? float(Host.GetClientWidth() / GetScale()) : 0.0f;
}

float TOrlixHtmlViewCore::ViewHeight() const {
  return Host.GetClientHeight ? float(Host.GetClientHeight() / GetScale()) : 0.0f;
}

// Gives 0 when the content is shorter than the view.
float TOrlixHtmlViewCore::MaxScroll() const { return std::max(0.0f, ContentHeight - ViewHeight()); }

void TOrlixHtmlViewCore::FreeDeferred() {
  // Runs each time the outermost handler ends, so the usual case of nothing replaced leaves at
  // once.
  if (DeferredDocs.empty() && DeferredSvgs.empty()) return;
  for (auto& doc : DeferredDocs) FreeDocument(doc, *Container);
  DeferredDocs.clear();
  DeferredSvgs.clear();
  Container->PurgeRetiredAnimations(false);
}

void TOrlixHtmlViewCore::DiscardDocument() {
  // While a handler runs, a caller further up may still hold a pointer to the document, so it is
  // parked and not freed. Either way Document and SvgRenderer are null afterwards.
  if (BusyCount > 0) {
    if (Document) DeferredDocs.push_back(std::move(Document));
    if (SvgRenderer) DeferredSvgs.push_back(std::move(SvgRenderer));
  } else {
    FreeDocument(Document, *Container);
    SvgRenderer.reset();
  }
  Container->ReleaseUrlImages();
}

// ---- content ----

void TOrlixHtmlViewCore::LoadHtml(const std::string& html, const std::string& baseUrl) {
  BaseUrl = baseUrl;
  Container->BaseUrl = baseUrl;
  Container->ClearCssCache();
  // There is no test for equal text here, so loading the same source again parses it afresh and
  // returns to the top.
  Source = html;
  Reload();
}

void TOrlixHtmlViewCore::SetBaseUrl(const std::string& url) {
  if (url == BaseUrl) return;
  BaseUrl = url;
  Container->BaseUrl = url;
  Reload();
}

void TOrlixHtmlViewCore::SetUserCss(const std::string& css) {
  if (css == UserCss) return;
  UserCss = css;
  Reload();
}

void TOrlixHtmlViewCore::ReloadIfLoaded() {
  if (!Source.empty()) Reload();
}

void TOrlixHtmlViewCore::Reload() {
  // Callbacks below may start another load. Each load takes its own number, and one that finds the
  // counter moved on gives up: if load 5 triggers load 6, load 6 finishes first and load 5 must
  // not overwrite its result.
  const int generation = ++LoadGeneration;
  DiscardDocument();
  if (ScrollY != 0 || ContentHeight != 0) {
    ScrollY = 0;
    ContentHeight = 0;
    if (OnScrollChanged) OnScrollChanged();
  }
  NeedsLayout = true;
  StopAutoScroll();
  // A drag begun on the old content must not go on with the new one.
  Selecting = RunSelecting = DraggingThumb = false;
  if (Source.empty()) {
    Invalidate();
    return;
  }
  // The old content is already gone, so after this exception the view holds neither a document nor
  // a picture.
  if (IsBinaryContent(Source)) throw EOrlixBinaryContent();
  if (IsSvgText(Source)) {
    auto renderer = std::make_unique<TOrlixSvgCanvasRenderer>(Canvas);
    renderer->SetLanguage(Container->Language);
    // A picture that fails to load leaves SvgRenderer null, and Paint then shows just the
    // background.
    if (renderer->LoadFromText(Source.data(), Source.size(), SvgWidth, SvgHeight)) SvgRenderer = std::move(renderer);
    Invalidate();
    return;
  }
  if (OnBeforeParse) OnBeforeParse();
  if (LoadGeneration != generation) return;
  Container->BaseUrl = BaseUrl;
  // The container gets the current size before parsing, as it is handed to the document being
  // built.
  Container->ClientWidth = std::round(ViewWidth());
  Container->ClientHeight = std::round(ViewHeight());
  auto doc = TOrlixDocument::CreateFromString(Source, Container.get(), "", UserCss);
  if (LoadGeneration != generation) {
    // This document never became Document, so DiscardDocument will not see it; its fonts have to
    // be released here.
    FreeDocument(doc, *Container);
    return;
  }
  Document = std::move(doc);
  // A change only marks the layout as stale. Several changes before the next paint thus cost one
  // layout.
  Document->SetChangeCallback([this] {
    NeedsLayout = true;
    Invalidate();
  });
  if (OnAfterParse) OnAfterParse();
  WatchDecodes();
  Invalidate();
}

void TOrlixHtmlViewCore::SetZoom(double value) {
  // std::clamp would let NaN through, and the equality test below would never stop it.
  if (!(value == value)) return;  // NaN
  value = std::clamp(value, kMinZoom, kMaxZoom);
  if (value == Zoom) return;
  Zoom = value;
  Canvas.SetScale(float(GetScale()));
  // Zoom changes the width in CSS px, so lines break elsewhere: 800 window px are 400 CSS px at
  // zoom 2.
  NeedsLayout = true;
  Invalidate();
}

void TOrlixHtmlViewCore::SetColorScheme(TOrlixColorScheme scheme) {
  if (scheme == Container->ColorScheme) return;
  Container->ColorScheme = scheme;
  MediaChanged();
}

// Nothing is reloaded or repainted. An SVG picture gets the language when Reload creates its
// renderer, so a change reaches it at the next load.
void TOrlixHtmlViewCore::SetLanguage(const std::string& tag) { Container->Language = tag.empty() ? "en" : tag; }

void TOrlixHtmlViewCore::MediaChanged() {
  // Restyling is done only when the document reports that the change affects it; the layout is
  // redone in either case.
  if (Document && Document->MediaChanged()) Document->Restyle();
  NeedsLayout = true;
  Invalidate();
}

void TOrlixHtmlViewCore::AddImage(const std::string& name, const std::string& bytes) {
  Container->AddImage(name, bytes);
}

void TOrlixHtmlViewCore::Resize() {
  const int w = int(std::lround(ViewWidth())), h = int(std::lround(ViewHeight()));
  Container->ClientWidth = float(w);
  Container->ClientHeight = float(h);
  const double scale = GetScale();
  if (w == LastClientWidth && h == LastClientHeight && scale == LastScale) {
    // With size and scale unchanged, passing ScrollY through its own setter just brings it back
    // into range.
    if (!NeedsLayout) SetScrollY(ScrollY);
    return;
  }
  LastClientWidth = w;
  LastClientHeight = h;
  LastScale = scale;
  MediaChanged();
}

void TOrlixHtmlViewCore::SetScrollY(float value) {
  // The lower limit comes last: content of 300 in a view of 500 gives -200 here, which the next
  // line lifts to 0. While a layout is due, ContentHeight may be stale, so the upper limit waits
  // for LayoutIfNeeded.
  if (!NeedsLayout) value = std::min(value, ContentHeight - ViewHeight());
  value = std::max(value, 0.0f);
  if (value == ScrollY) return;
  ScrollY = value;
  if (OnScrollChanged) OnScrollChanged();
  Invalidate();
}

// ---- painting ----

void TOrlixHtmlViewCore::LayoutIfNeeded() {
  if (!NeedsLayout || !Document) return;
  TOrlixDocument* doc = Document.get();
  const float w = std::round(ViewWidth());
  Container->ClientWidth = w;
  Container->ClientHeight = std::round(ViewHeight());
  doc->Render(w);
  // Render may lead to a callback that loads other content. The result then belongs to a replaced
  // document, and NeedsLayout stays set for the new one.
  if (Document.get() != doc) return;
  const float height = doc->GetHeight();
  if (height != ContentHeight) {
    ContentHeight = height;
    if (OnScrollChanged) OnScrollChanged();
  }
  // Cleared after Render, so a change the document reports from within its own layout does not
  // demand another one. OnScrollChanged above still runs with the flag set, when SetScrollY has no
  // upper limit; the last line here restores it.
  NeedsLayout = false;
  WatchDecodes();
  SetScrollY(std::min(ScrollY, MaxScroll()));
}

bool TOrlixHtmlViewCore::HasPendingDecodes() const {
  return Container->HasPendingDecodes() || Canvas.DeferredPictures().HasPending();
}

void TOrlixHtmlViewCore::WatchDecodes() {
  // Called after parsing, layout and drawing, since each may leave pictures being read. The timer
  // then polls until none is pending.
  if (HasPendingDecodes() && !DecodeTimer->IsActive()) DecodeTimer->Start(kDecodeCheckMs);
}

void TOrlixHtmlViewCore::DecodeTick() {
  TBusy busy(*this);
  // A picture's copy at the size drawn changes no size: a paint shows it.
  if (Canvas.DeferredPictures().Collect()) Invalidate();
  // A picture read by the container may bring a size with it, so here a repaint is not enough:
  // styles and layout are redone.
  if (Container->CollectDecoded() && Document) {
    Document->Restyle();
    NeedsLayout = true;
    Invalidate();
  }
  if (!HasPendingDecodes()) DecodeTimer->Stop();
}

bool TOrlixHtmlViewCore::IsScrollbarVisible() const {
  // Mode 1 hides the bar, mode 2 shows it while its opacity is above 0, and other values keep it
  // shown.
  if (Scrollbar.Mode == 1) return false;
  if (Scrollbar.Mode == 2) return ScrollbarOpacity > 0;
  return true;
}

void TOrlixHtmlViewCore::GetThumb(float& top, float& length) const {
  // A length of 0 tells callers there is no thumb, as the content fits.
  top = length = 0;
  const float vh = ViewHeight();
  if (ContentHeight <= vh || ContentHeight <= 0) return;
  const float l = vh - 2.0f * Scrollbar.Margin;
  // Thumb and track relate as view and content. With view 400, content 1600, margin 2 and a small
  // MinThumbLength, the track is 396 and the thumb 99; at ScrollY 600 of 1200 the top is 2 + 0.5 *
  // 297 = 150.5.
  length = std::max(l * vh / ContentHeight, float(Scrollbar.MinThumbLength));
  top = Scrollbar.Margin + ScrollY / (ContentHeight - vh) * (l - length);
}

void TOrlixHtmlViewCore::Paint(QPaintDevice* device, const TOrlixPosition& clip) {
  TBusy busy(*this);
  if (OnBeforePaint) OnBeforePaint();
  const double scale = GetScale();
  Canvas.SetScale(float(scale));
  // The pictures that keep no frame are decoded where the others are: aside when the view reads
  // its pictures on workers.
  Canvas.DeferredPictures().DecodeAside = Container->DecodeWaitMs >= 0;
  Canvas.BeginPaint(device);
  // Ends painting on every way out, exceptions included. It is declared after busy, so it is
  // destroyed first and the canvas is closed before replaced documents are freed. OnAfterPaint
  // still runs with the canvas open.
  struct TEndPaint {
    TOrlixQtCanvas& C;
    ~TEndPaint() { C.EndPaint(); }
  } endPaint{Canvas};
  const float vw = ViewWidth(), vh = ViewHeight();
  const TOrlixPosition c = TOrlixPosition::Make(float(clip.X / scale), float(clip.Y / scale), float(clip.Width / scale),
                                                float(clip.Height / scale));
  const TOrlixWebColor background = Host.GetBackgroundColor ? Host.GetBackgroundColor() : Container->CanvasColor();
  if (SvgRenderer) {
    // A picture is scaled to the whole view and ignores the clip and ScrollY.
    Canvas.FillRect(0, 0, vw, vh, background);
    SvgRenderer->Draw(0, 0, vw, vh);
  } else {
    Canvas.FillRect(c.X, c.Y, c.Width, c.Height, background);
    LayoutIfNeeded();
    // NeedsLayout is still set here if the layout was cut short by a new load; then only the
    // background is painted.
    if (Document && !NeedsLayout) {
      Document->Draw(Canvas, 0, -ScrollY, c);
      WatchDecodes();
      float top = 0, length = 0;
      GetThumb(top, length);
      const float x = vw - Scrollbar.Width - Scrollbar.Margin;
      const float strip = float(Scrollbar.Width + 2 * Scrollbar.Margin);
      // Drawn after the page so that it lies on top, and skipped when the clip ends left of the
      // strip.
      if (length > 0 && IsScrollbarVisible() && c.X + c.Width >= vw - strip) {
        TOrlixWebColor thumb = Scrollbar.ThumbColor, track = Scrollbar.TrackColor;
        if (Scrollbar.Mode == 2) {
          // The fade scales the colour's own alpha: 128 at opacity 0.5 becomes 64.
          thumb.A = uint8_t(std::lround(thumb.A * ScrollbarOpacity));
          track.A = uint8_t(std::lround(track.A * ScrollbarOpacity));
        }
        const float l = vh - 2.0f * Scrollbar.Margin;
        if (track.A != 0) Canvas.FillRect(x, float(Scrollbar.Margin), float(Scrollbar.Width), l, track);
        Canvas.FillRoundRectUniform(x, top, float(Scrollbar.Width), length, Scrollbar.Width / 2.0f, thumb);
      }
    }
  }
  if (OnAfterPaint) OnAfterPaint();
}

// ---- scroll bar fading ----

void TOrlixHtmlViewCore::ShowScrollbar() {
  FadeTimer->Stop();
  if (ScrollbarOpacity < 1) {
    ScrollbarOpacity = 1;
    InvalidateStrip();
  }
}

void TOrlixHtmlViewCore::StartFade() {
  // No fade starts while the pointer is over the bar or drags it; leaving it or letting go calls
  // this again.
  if (ScrollbarOpacity > 0 && !HoverOnScrollbar && !DraggingThumb) FadeTimer->Start(kFadeMs);
}

void TOrlixHtmlViewCore::FadeTick() {
  TBusy busy(*this);
  if (HoverOnScrollbar || DraggingThumb) {
    FadeTimer->Stop();
    return;
  }
  ScrollbarOpacity -= 0.1f;
  // Ten ticks take the bar from 1 to 0. Repeated float subtraction may miss 0 by a hair, hence the
  // small threshold.
  if (ScrollbarOpacity <= 0.001f) {
    ScrollbarOpacity = 0;
    FadeTimer->Stop();
  }
  InvalidateStrip();
}

bool TOrlixHtmlViewCore::ScrollTo(float target) {
  // Right after a load ContentHeight is 0, so the target becomes 0 and nothing moves until a
  // layout has run.
  target = std::clamp(target, 0.0f, MaxScroll());
  if (target == ScrollY) return false;
  // In mode 2 the bar is made fully visible for the move and then begins to fade again. SetScrollY
  // alone does not show it.
  if (Scrollbar.Mode == 2) ShowScrollbar();
  SetScrollY(target);
  Invalidate();
  if (Scrollbar.Mode == 2) StartFade();
  return true;
}

// ---- links and animations ----

void TOrlixHtmlViewCore::HandleAnchorClick(TOrlixElement* element, const std::string& url) {
  // A bare "#" has no name to look for and goes to OnAnchorClick like an outside link.
  if (url.size() > 1 && url[0] == '#') {
    if (!Document) return;
    const std::string name = url.substr(1);
    TOrlixElement* target = Document->FindAnchor(name);
    // The name is tried as written and then decoded, so "#a%20b" finds an anchor named "a%20b"
    // before one named "a b".
    if (!target) target = Document->FindAnchor(UrlDecode(name));
    TOrlixRenderItem* item = target ? target->GetFirstRenderItem() : nullptr;
    // A target that is not laid out has no place to scroll to, so the view stays put.
    if (!item) return;
    SetScrollY(std::clamp(item->GetPlacement().Y, 0.0f, MaxScroll()));
    // MouseWheel reads this to ignore the wheel for a moment after the jump.
    FragmentJumpTick = Clock.NowMs();
    Invalidate();
    return;
  }
  if (OnAnchorClick) OnAnchorClick(element, url);
}

TOrlixAnimationCursor* TOrlixHtmlViewCore::StartAnimation(TOrlixElement* element, TOrlixAnimatedImage* image) {
  Animations.push_back(std::make_unique<TOrlixAnimationCursor>(image, element, Clock.NowMs()));
  if (!AnimationTimer->IsActive()) AnimationTimer->Start(kAnimationMs);
  // The cursor stays owned by Animations. Each one is allocated on its own, so the pointer
  // survives growth of the list and is valid until StopAnimation removes it.
  return Animations.back().get();
}

void TOrlixHtmlViewCore::StopAnimation(TOrlixAnimationCursor* cursor) {
  // A cursor that is not in the list is ignored.
  auto it = std::find_if(Animations.begin(), Animations.end(), [cursor](const auto& c) { return c.get() == cursor; });
  if (it != Animations.end()) Animations.erase(it);
  if (Animations.empty()) AnimationTimer->Stop();
}

void TOrlixHtmlViewCore::AnimationTick() {
  TBusy busy(*this);
  if (Animations.empty()) {
    AnimationTimer->Stop();
    return;
  }
  // The visible part in document px, to match the placements below.
  const TOrlixPosition view = TOrlixPosition::Make(0, ScrollY, std::round(ViewWidth()), std::round(ViewHeight()));
  const uint64_t now = Clock.NowMs();
  bool allFinished = true;
  for (const auto& cursor : Animations) {
    // Read before Advance, so a cursor that ends in this tick keeps the timer alive for one more.
    if (!cursor->Finished) allFinished = false;
    if (!cursor->Advance(now)) continue;
    auto* element = static_cast<TOrlixElement*>(cursor->Owner);
    TOrlixRenderItem* item = element ? element->GetFirstRenderItem() : nullptr;
    if (!item) continue;
    const TOrlixPosition p = item->GetPlacement();
    // Cursors out of sight advance too and so stay in step with the clock, but cost no repaint.
    if (p.Width > 0 && p.Height > 0 && p.Intersects(view)) InvalidateDocRect(p);
  }
  if (allFinished) AnimationTimer->Stop();
}

void TOrlixHtmlViewCore::PauseAnimations() {
  // An idle timer means nothing is running, so there is nothing to pause.
  if (!AnimationTimer->IsActive()) return;
  const uint64_t now = Clock.NowMs();
  for (const auto& cursor : Animations) cursor->Pause(now);
  AnimationTimer->Stop();
}

void TOrlixHtmlViewCore::ResumeAnimations() {
  const uint64_t now = Clock.NowMs();
  bool running = false;
  for (const auto& cursor : Animations) {
    cursor->Resume(now);
    if (!cursor->Finished) running = true;
  }
  // The timer starts again only if some cursor has frames left to show.
  if (running) AnimationTimer->Start(kAnimationMs);
}

void TOrlixHtmlViewCore::BlinkCaret() {
  Container->CaretVisible = !Container->CaretVisible;
  TOrlixElement* focused = Document ? Document->GetFocusedElement() : nullptr;
  // The flag flips in any case, but a repaint is worth it only when a focused field could show the
  // caret. Without an IsFocused callback the host counts as focused.
  if (focused && focused->IsFocusable() && (!Host.IsFocused || Host.IsFocused())) Invalidate();
}

void TOrlixHtmlViewCore::CaretRestart() {
  // Shows the caret at once and starts a full period, so it does not blink out while the user
  // types or moves it.
  Container->CaretVisible = true;
  if (Host.RestartCaretTimer) Host.RestartCaretTimer();
}

// ---- keys ----

void TOrlixHtmlViewCore::ZoomStep(bool in) {
  double z = in ? Zoom * 1.1 : Zoom / 1.1;
  // Snaps values near 1 to exactly 1, so rounding in repeated steps leaves no odd zoom: 0.93 steps
  // to 1.023 and becomes 1. A step from 1 itself gives 1.1 or about 0.909, both outside this
  // range, so zooming cannot get stuck.
  if (z > 0.9523809523809523 && z < 1.05) z = 1.0;
  SetZoom(z);
}

bool TOrlixHtmlViewCore::KeyDown(int32_t key, uint32_t shift, bool ctrl) {
  TBusy busy(*this);
  if (key == okTab && Document) {
    // False means no link or control was left in that direction, and the widget then passes the
    // focus on.
    const bool moved = (shift & oksShift) ? Document->FocusPrevious(false) : Document->FocusNext(false);
    if (moved) {
      CaretRestart();
      Invalidate();
    }
    return moved;
  }
  // The document comes before the view's own shortcuts, so a focused field can use Home, End or
  // Ctrl+A for its text instead of the page.
  if (Document && Document->OnKeyDown(key, shift)) {
    CaretRestart();
    if (Host.UpdateImeWindow) Host.UpdateImeWindow();
    Invalidate();
    return true;
  }
  if (ctrl && key == okA) {
    if (Document) Document->SelectAll();
    Invalidate();
    return true;
  }
  if (ctrl && key == okC) {
    if (Document && Document->HasSelection() && Host.CopyText) {
      std::string text;
      Document->GetSelectedText(text);
      Host.CopyText(text);
    }
    // Counts as handled even without a selection, and the clipboard then keeps its content.
    return true;
  }
  if (ctrl && key == okZero) {
    SetZoom(1.0);
    return true;
  }
  if (ctrl && (key == okPlus || key == okAdd || key == okMinus || key == okSubtract)) {
    ZoomStep(key == okPlus || key == okAdd);
    return true;
  }
  float target;
  switch (key) {
    case okHome:
      target = 0;
      break;
    case okEnd:
      target = MaxScroll();
      break;
    case okPageUp:
      target = ScrollY - ViewHeight();
      break;
    case okPageDown:
      target = ScrollY + ViewHeight();
      break;
    case okUp:
      target = ScrollY - kLineStep;
      break;
    case okDown:
      target = ScrollY + kLineStep;
      break;
    default:
      // Unknown keys are reported as unused, which lets the widget try them as typed text.
      return false;
  }
  // The result is dropped on purpose of the return below: a scroll key at the end of the page is
  // still a handled key.
  ScrollTo(target);
  return true;
}

bool TOrlixHtmlViewCore::KeyPress(const std::string& utf8Key) {
  TBusy busy(*this);
  // False when the document has no use for the text.
  if (utf8Key.empty() || !Document || !Document->OnChar(utf8Key)) return false;
  CaretRestart();
  if (Host.UpdateImeWindow) Host.UpdateImeWindow();
  Invalidate();
  return true;
}

// ---- pointer ----

bool TOrlixHtmlViewCore::OverStrip(int x) const {
  return ContentHeight > ViewHeight() &&
         x >= std::lround(ViewWidth()) - std::max(Scrollbar.Width + 2 * Scrollbar.Margin, 16);
}

void TOrlixHtmlViewCore::MouseDown(bool left, bool doubleClick, int X, int Y) {
  TBusy busy(*this);
  // Any button takes the focus; the rest is for the left one.
  if (Host.SetFocus) Host.SetFocus();
  if (!left || !Document) return;
  const double scale = GetScale();
  const int x = int(std::lround(X / scale)), y = int(std::lround(Y / scale));
  const float vh = ViewHeight();
  if (IsScrollbarVisible() && ContentHeight > vh &&
      x >= std::lround(ViewWidth()) - Scrollbar.Width - 2 * Scrollbar.Margin) {
    float top = 0, length = 0;
    GetThumb(top, length);
    if (y >= top && y < top + length) {
      DraggingThumb = true;
      // Remembers where the thumb was gripped, so it does not jump under the pointer when the drag
      // begins.
      ThumbGrabOffset = float(y) - top;
    } else {
      // A press beside the thumb moves one view height towards the pointer.
      const float target = y < top ? ScrollY - vh : ScrollY + vh;
      SetScrollY(std::clamp(target, 0.0f, ContentHeight - vh));
    }
    Invalidate();
    return;
  }
  TOrlixDocument* doc = Document.get();
  // Set again below only if a page selection begins. MouseUp uses it to tell a selecting drag from
  // a click.
  SelectionStarted = false;
  if (doc->OnLButtonDown(float(x), float(y) + ScrollY, float(x), float(y))) Invalidate();
  // The press may have loaded another document. TBusy keeps the replaced one alive, so its address
  // cannot be reused and this comparison holds.
  if (Document.get() != doc) return;
  TOrlixElement* focused = doc->GetFocusedElement();
  // In a focused field the drag selects inside that field, and no page selection is begun.
  if (focused && focused->IsFocusable()) {
    if (doubleClick) doc->OnLButtonDblClick();
    Selecting = true;
    CaretRestart();
    if (Host.UpdateImeWindow) Host.UpdateImeWindow();
    Invalidate();
    return;
  }
  if (doc->HasSelection()) {
    doc->ClearSelection();
    Invalidate();
  }
  TOrlixElement* hit = doc->GetElementByPoint(float(x), float(y) + ScrollY, float(x), float(y));
  // A press on a replaced element such as an image starts no text selection, so the release still
  // counts as a click.
  if (hit && hit->IsReplaced()) return;
  SelectionStarted = true;
  if (doubleClick) {
    if (doc->SelectRunAt(float(x), float(y) + ScrollY)) {
      // After a double click the drag grows the selection through ExtendRunSelection instead of
      // ExtendSelection.
      RunSelecting = true;
      Selecting = true;
      Invalidate();
    }
    return;
  }
  RunSelecting = false;
  doc->BeginSelection(float(x), float(y) + ScrollY, float(x), float(y));
  Selecting = true;
}

void TOrlixHtmlViewCore::ExtendSelectionTo(int x, int y) {
  TOrlixDocument* doc = Document.get();
  if (!doc) return;
  // Used both for pointer moves and for auto-scroll ticks. The focused field is asked first, in
  // line with the choice made in MouseDown.
  TOrlixElement* focused = doc->GetFocusedElement();
  bool changed;
  if (focused && focused->IsFocusable())
    changed = doc->OnMouseMove(float(x), float(y) + ScrollY);
  else if (RunSelecting)
    changed = doc->ExtendRunSelection(float(x), float(y) + ScrollY, float(x), float(y));
  else
    changed = doc->ExtendSelection(float(x), float(y) + ScrollY, float(x), float(y));
  if (changed) Invalidate();
}

void TOrlixHtmlViewCore::MouseMove(int X, int Y) {
  TBusy busy(*this);
  const double scale = GetScale();
  const int x = int(std::lround(X / scale)), y = int(std::lround(Y / scale));
  const float vh = ViewHeight();
  if (DraggingThumb) {
    // The content may have become shorter during the drag; with nothing to scroll the drag ends.
    if (ContentHeight <= vh) {
      DraggingThumb = false;
      return;
    }
    float top = 0, length = 0;
    GetThumb(top, length);
    const float l = vh - 2.0f * Scrollbar.Margin;
    const float newTop = std::clamp(float(y) - ThumbGrabOffset, float(Scrollbar.Margin), Scrollbar.Margin + l - length);
    // Reverses GetThumb: with view 400, content 1600, margin 2 and a thumb of 99, a top of 150.5
    // gives 148.5 / 297 * 1200 = 600. A thumb as long as the track has no way to go, and the test
    // avoids dividing by zero.
    const float target = l > length ? (newTop - Scrollbar.Margin) / (l - length) * (ContentHeight - vh) : 0.0f;
    SetScrollY(std::clamp(target, 0.0f, ContentHeight - vh));
    return;
  }
  if (!Document) return;
  if (Scrollbar.Mode == 2) {
    const bool over = OverStrip(x);
    if (over && !HoverOnScrollbar) {
      HoverOnScrollbar = true;
      ShowScrollbar();
    } else if (!over && HoverOnScrollbar) {
      HoverOnScrollbar = false;
      StartFade();
    }
  }
  TOrlixDocument* doc = Document.get();
  if (doc->OnMouseOver(float(x), float(y) + ScrollY, float(x), float(y))) Invalidate();
  // Read after OnMouseOver, so a cursor set by that call shows with this same move.
  if (Host.SetCursor) Host.SetCursor(CursorKind(Container->Cursor));
  if (!Selecting || Document.get() != doc) return;
  // Sideways movement is measured before LastMouseX is replaced; AutoScrollCheck uses it to speed
  // up.
  const int dx = std::abs(x - LastMouseX);
  LastMouseX = x;
  LastMouseY = y;
  AutoScrollCheck(y, dx);
  ExtendSelectionTo(x, y);
}

void TOrlixHtmlViewCore::StopAutoScroll() {
  AutoScrollTimer->Stop();
  AutoScrollSpeed = 0;
  AutoScrollAccel = 0;
}

void TOrlixHtmlViewCore::AutoScrollCheck(int y, int dx) {
  const float vh = ViewHeight();
  // A view with no room between its two edge zones does not scroll by itself.
  if (!(vh > 2 * kAutoScrollEdge)) return;
  int direction;
  if (y < kAutoScrollEdge) {
    direction = -1;
  } else if (y <= std::lround(vh) - kAutoScrollEdge) {
    StopAutoScroll();
    return;
  } else {
    direction = 1;
  }
  if (dx >= kAutoScrollMinMove && AutoScrollAccel < kAutoScrollMaxAccel) ++AutoScrollAccel;
  // The sign gives the direction, and each level of acceleration adds one step: upwards at level 2
  // the speed is -3 * kAutoScrollStep.
  AutoScrollSpeed = float(direction * kAutoScrollStep * (AutoScrollAccel + 1));
  if (!AutoScrollTimer->IsActive()) AutoScrollTimer->Start(kAutoScrollMs);
}

void TOrlixHtmlViewCore::AutoScrollTick() {
  TBusy busy(*this);
  if (!Document || !Selecting) {
    StopAutoScroll();
    return;
  }
  const float target = std::clamp(ScrollY + AutoScrollSpeed, 0.0f, MaxScroll());
  // The end of the page is reached, so further ticks would do nothing.
  if (target == ScrollY) {
    StopAutoScroll();
    return;
  }
  SetScrollY(target);
  // Acceleration wears off by one level per tick and is renewed by sideways movement near the
  // edge. The sign of the speed is kept.
  if (AutoScrollAccel > 0) {
    --AutoScrollAccel;
    AutoScrollSpeed = float((AutoScrollSpeed < 0 ? -1 : 1) * kAutoScrollStep * (AutoScrollAccel + 1));
  }
  // A resting pointer sends no moves while the page slides under it, so the selection is extended
  // from the last known position.
  ExtendSelectionTo(LastMouseX, LastMouseY);
  Invalidate();
}

void TOrlixHtmlViewCore::MouseUp(bool left, int X, int Y) {
  TBusy busy(*this);
  if (!left) return;
  // Letting go of the thumb is not a click on the page.
  if (DraggingThumb) {
    DraggingThumb = false;
    if (Scrollbar.Mode == 2) StartFade();
    return;
  }
  if (!Document) return;
  const double scale = GetScale();
  const int x = int(std::lround(X / scale)), y = int(std::lround(Y / scale));
  StopAutoScroll();
  Selecting = RunSelecting = false;
  TOrlixDocument* doc = Document.get();
  doc->EndSelection();
  // A drag that selected page text ends here without OnLButtonUp, so it does not activate a link
  // under the pointer.
  if (SelectionStarted && doc->HasSelection()) {
    Invalidate();
    return;
  }
  if (doc->OnLButtonUp(float(x), float(y) + ScrollY, float(x), float(y))) Invalidate();
}

void TOrlixHtmlViewCore::MouseLeave() {
  TBusy busy(*this);
  // Selecting stays set, so a drag that returns with the button held goes on.
  StopAutoScroll();
  if (HoverOnScrollbar) {
    HoverOnScrollbar = false;
    if (Scrollbar.Mode == 2) StartFade();
  }
  if (Document && Document->OnMouseLeave()) Invalidate();
  if (Host.SetCursor) Host.SetCursor(ckDefault);
}

bool TOrlixHtmlViewCore::MouseWheel(int delta, bool ctrl, int X, int Y) {
  TBusy busy(*this);
  if (FragmentJumpTick != 0) {
    // For 200 ms after a fragment jump the wheel is swallowed, so one still turning does not carry
    // the view off its target. A tick of 0 means no recent jump.
    if (Clock.NowMs() - FragmentJumpTick < 200) return true;
    FragmentJumpTick = 0;
  }
  if (ctrl) {
    ZoomStep(delta >= 1);
    return true;
  }
  const double scale = GetScale();
  // The document is asked first, so content that uses the wheel itself keeps the page from moving.
  if (Document && Document->OnMouseWheel(delta, float(X / scale), float(Y / scale) + ScrollY)) {
    Invalidate();
    return true;
  }
  // A delta of 120 scrolls up by one kLineStep, and -60 down by half of one.
  ScrollTo(ScrollY - float(delta) / 120.0f * kLineStep);
  return true;
}
