// The window-free heart of the HTML view: it holds the source text, builds the document (or an SVG
// picture) from it, lays it out at the view's width, paints it with a vertical scroll offset and
// an overlay scroll bar, turns pointer and key input into document events, text selection,
// clipboard copies and scrolling, plays image animations and reports links and clicks.
//
// Everything it needs from the window comes through the Host callbacks, and time through a
// TOrlixClock; it works in CSS px, the window in its own (Qt logical) px, and Scale = Zoom x the
// host's scale factor converts between them. Key codes are the Windows virtual-key numbers that the
// document's fields understand (okHome, ...); the control maps Qt's keys onto them.
//
// Re-entrancy: every input handler, the paint and the timer ticks count themselves in BusyCount;
// a document replaced while the count is above zero (a link handler that loads another page) is
// kept in a deferred list and freed when the outermost handler returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/dom/Orlix.WebColor.h"
#include "ui/orlix/view/Orlix.NativeContainer.h"
#include "ui/orlix/view/Orlix.ViewClock.h"

class QPaintDevice;
class TOrlixDocument;
class TOrlixElement;
class TOrlixQtCanvas;
class TOrlixSvgCanvasRenderer;
class TOrlixAnimationCursor;
class TOrlixAnimatedImage;

// Key codes of the view beyond the fields' own (Windows virtual-key numbers).
enum : int32_t {
  okTab = 9,
  okPageUp = 33,
  okPageDown = 34,
  okZero = 48,
  okAdd = 107,
  okSubtract = 109,
  okPlus = 187,
  okMinus = 189,
};

struct TOrlixScrollbarSettings {
  int Width = 4;
  int Margin = 2;
  int MinThumbLength = 16;
  TOrlixWebColor ThumbColor = TOrlixWebColor::Make(128, 128, 128, 160);
  TOrlixWebColor TrackColor = TOrlixWebColor::Make(0, 0, 0, 0);
  uint8_t Mode = 2;  // 0 always shown, 1 never, 2 shown while fading
};

// Pointer cursors the core asks for, from the CSS cursor names.
enum : int { ckDefault = 0, ckPointer = 1, ckText = 2, ckCrosshair = 3, ckMove = 4 };

class TOrlixHtmlViewCore {
 public:
  static constexpr double kMinZoom = 0.25, kMaxZoom = 4.0;
  static constexpr int kAutoScrollMs = 50, kFadeMs = 50, kAnimationMs = 33, kCaretMs = 530, kDecodeCheckMs = 50;
  static constexpr float kLineStep = 40;  // Up, Down and one wheel notch

  // Window services; each is optional and tested before use.
  struct THost {
    std::function<void()> Invalidate;
    std::function<void(const TOrlixPosition&)> InvalidateRect;  // window px
    std::function<void(int)> SetCursor;                         // ck*
    std::function<void()> SetFocus;
    std::function<float()> GetClientWidth, GetClientHeight, GetScaleFactor;
    std::function<TOrlixWebColor()> GetBackgroundColor;
    std::function<void(const std::string&)> CopyText;
    std::function<bool()> IsFocused;
    std::function<void()> RestartCaretTimer;
    std::function<void()> UpdateImeWindow;
  };

  // The canvas and the clock must outlive the core.
  TOrlixHtmlViewCore(TOrlixQtCanvas& canvas, TOrlixClock& clock);
  ~TOrlixHtmlViewCore();
  TOrlixHtmlViewCore(const TOrlixHtmlViewCore&) = delete;
  TOrlixHtmlViewCore& operator=(const TOrlixHtmlViewCore&) = delete;

  // ---- content ----
  // Loads HTML or SVG text; empties the style-sheet cache. Raises EOrlixBinaryContent ("Binary
  // content") for text that is not text, leaving the view empty.
  void LoadHtml(const std::string& html, const std::string& baseUrl);
  void Reload();
  void ReloadIfLoaded();
  void SetBaseUrl(const std::string& url);
  void SetUserCss(const std::string& css);
  void SetZoom(double value);
  TOrlixColorScheme GetColorScheme() const { return Container->ColorScheme; }
  void SetColorScheme(TOrlixColorScheme scheme);
  // The program's language tag ("en", "de"...; empty counts as "en") for the language tests of
  // the pages loaded after it.
  void SetLanguage(const std::string& tag);
  // Registers an image that an img reaches with src "#" + Name.
  void AddImage(const std::string& name, const std::string& bytes);

  // ---- geometry and painting ----
  double GetScale() const;
  float ViewWidth() const;
  float ViewHeight() const;
  float MaxScroll() const;
  void SetScrollY(float value);
  // Paints on the device (the clip in window px): lays out first when needed.
  void Paint(QPaintDevice* device, const TOrlixPosition& clip);
  // Lays the document out now when a layout is pending (what a paint would do first).
  void LayoutIfNeeded();
  void Resize();

  // ---- input (window px) ----
  bool KeyDown(int32_t key, uint32_t shift, bool ctrl);
  bool KeyPress(const std::string& utf8Key);
  void MouseDown(bool left, bool doubleClick, int x, int y);
  void MouseMove(int x, int y);
  void MouseUp(bool left, int x, int y);
  void MouseLeave();
  bool MouseWheel(int delta, bool ctrl, int x, int y);

  // ---- timers ----
  void BlinkCaret();
  void PauseAnimations();
  void ResumeAnimations();

  // ---- state ----
  TOrlixDocument* GetDocument() const { return Document.get(); }
  bool HasSvgPicture() const { return SvgRenderer != nullptr; }
  TOrlixNativeContainer& GetContainer() { return *Container; }
  const std::string& GetSource() const { return Source; }
  const std::string& GetBaseUrl() const { return BaseUrl; }
  const std::string& GetUserCss() const { return UserCss; }
  float GetScrollY() const { return ScrollY; }
  float GetContentHeight() const { return ContentHeight; }
  double GetZoom() const { return Zoom; }
  float GetScrollbarOpacity() const { return ScrollbarOpacity; }
  bool IsScrollbarVisible() const;
  bool IsDraggingThumb() const { return DraggingThumb; }
  float GetAutoScrollSpeed() const { return AutoScrollSpeed; }
  bool IsAutoScrolling() const { return AutoScrollTimer->IsActive(); }
  bool NeedsLayoutNow() const { return NeedsLayout; }
  // The thumb's top and length in CSS px of the view (0, 0 without a scroll bar).
  void GetThumb(float& top, float& length) const;
  size_t DeferredCount() const { return DeferredDocs.size(); }
  // Whether a worker thread still reads or decodes a picture for the page: an SVG picture, an
  // animation, or the copy of a picture that keeps no frame at the size it is drawn.
  bool HasPendingDecodes() const;

  THost Host;
  TOrlixScrollbarSettings Scrollbar;
  // Events; Sender is implicit (the control binds them).
  std::function<void(TOrlixElement*, const std::string&)> OnAnchorClick;
  std::function<bool(TOrlixElement*)> OnElementClick;
  std::function<bool(const std::string&, std::string&)> OnFetchUrl;
  std::function<void()> OnBeforeParse, OnAfterParse, OnBeforePaint, OnAfterPaint, OnScrollChanged;

 private:
  class TBusy;
  friend class TBusy;

  void Invalidate();
  void InvalidateDocRect(const TOrlixPosition& rect);
  void InvalidateStrip();
  void DiscardDocument();
  void FreeDeferred();
  void MediaChanged();
  void ShowScrollbar();
  void StartFade();
  void FadeTick();
  void StopAutoScroll();
  void AutoScrollCheck(int y, int dx);
  void AutoScrollTick();
  void ExtendSelectionTo(int x, int y);
  void AnimationTick();
  // Starts looking for the pictures that worker threads decode, while there are any; each
  // picture or animation that has ended is made on this thread and the page styled and laid out
  // again, and the view painted again when a copy at the size drawn is ready.
  void WatchDecodes();
  void DecodeTick();
  void CaretRestart();
  void HandleAnchorClick(TOrlixElement* element, const std::string& url);
  TOrlixAnimationCursor* StartAnimation(TOrlixElement* element, TOrlixAnimatedImage* image);
  void StopAnimation(TOrlixAnimationCursor* cursor);
  bool ScrollTo(float target);
  void ZoomStep(bool in);
  bool OverStrip(int x) const;

  TOrlixQtCanvas& Canvas;
  TOrlixClock& Clock;
  std::unique_ptr<TOrlixNativeContainer> Container;
  std::unique_ptr<TOrlixDocument> Document;
  std::unique_ptr<TOrlixSvgCanvasRenderer> SvgRenderer;
  float SvgWidth = 0, SvgHeight = 0;
  std::string Source, BaseUrl, UserCss;
  bool NeedsLayout = true;
  float ScrollY = 0, ContentHeight = 0;
  double Zoom = 1.0;
  bool Selecting = false, RunSelecting = false, DraggingThumb = false, SelectionStarted = false;
  float ThumbGrabOffset = 0;
  std::unique_ptr<TOrlixTimer> AutoScrollTimer, FadeTimer, AnimationTimer, DecodeTimer;
  float AutoScrollSpeed = 0;
  int AutoScrollAccel = 0;
  static constexpr int kAutoScrollStep = 20, kAutoScrollEdge = 10, kAutoScrollMinMove = 3, kAutoScrollMaxAccel = 3;
  int LastMouseX = 0, LastMouseY = 0;
  uint64_t FragmentJumpTick = 0;
  int BusyCount = 0;
  std::vector<std::unique_ptr<TOrlixDocument>> DeferredDocs;
  std::vector<std::unique_ptr<TOrlixSvgCanvasRenderer>> DeferredSvgs;
  int LastClientWidth = -1, LastClientHeight = -1;
  double LastScale = 0;
  int LoadGeneration = 0;
  float ScrollbarOpacity = 0;
  bool HoverOnScrollbar = false;
  std::vector<std::unique_ptr<TOrlixAnimationCursor>> Animations;
};
