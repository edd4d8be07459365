// The tree control's window on the toolkit: geometry and colour values, a canvas that draws into
// 32-bit row buffers and onto the window, the window itself with its scroll bars, timers, focus,
// hints and mouse capture, key codes with the Windows values the key tables are written in, and the
// alpha-blending routines. Every toolkit call of the tree control lives in this unit; the other
// units see only the plain types and operations declared here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/tree/Brisel.Types.h"

class QWidget;
class QImage;
class QPoint;
class QRect;
class QPainter;
class QMenu;

// A pop-up menu of the toolkit; the tree only hands it to ShowPopupMenu.
using TBriselPopupMenu = QMenu;

// ---------------------------------------------------------------------------------------------
// Geometry
struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const TPoint&) const = default;
};

struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(TPoint p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
  void Offset(int32_t dx, int32_t dy) {
    Left += dx;
    Right += dx;
    Top += dy;
    Bottom += dy;
  }
  void Inflate(int32_t dx, int32_t dy) {
    Left -= dx;
    Right += dx;
    Top -= dy;
    Bottom += dy;
  }
  bool operator==(const TRect&) const = default;
};

inline TRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return TRect{l, t, r, b}; }
// The overlap of two rectangles; false (and an empty result) when they do not overlap.
bool IntersectRect(TRect& out, const TRect& a, const TRect& b);
// The smallest rectangle holding both; an empty one counts as absent.
TRect UnionRect(const TRect& a, const TRect& b);
// Left/Right and Top/Bottom exchanged where Left >= Right or Top >= Bottom.
TRect OrderRect(const TRect& r);

// ---------------------------------------------------------------------------------------------
// Colours: 0x00BBGGRR; a system colour is 0x80000000 + its index; clNone marks "not set".
using TColor = uint32_t;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

enum TSystemColorIndex : uint32_t {
  COLOR_WINDOW = 5,
  COLOR_WINDOWTEXT = 8,
  COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14,
  COLOR_BTNFACE = 15,
  COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18,
  COLOR_BTNHIGHLIGHT = 20,
  COLOR_INFOTEXT = 23,
  COLOR_INFOBK = 24,
};
constexpr TColor SystemColor(uint32_t index) { return 0x80000000u | index; }
constexpr TColor clWindow = SystemColor(COLOR_WINDOW);
constexpr TColor clWindowText = SystemColor(COLOR_WINDOWTEXT);
constexpr TColor clHighlight = SystemColor(COLOR_HIGHLIGHT);
constexpr TColor clHighlightText = SystemColor(COLOR_HIGHLIGHTTEXT);
constexpr TColor clBtnFace = SystemColor(COLOR_BTNFACE);
constexpr TColor clBtnShadow = SystemColor(COLOR_BTNSHADOW);
constexpr TColor clGrayText = SystemColor(COLOR_GRAYTEXT);
constexpr TColor clBtnText = SystemColor(COLOR_BTNTEXT);
constexpr TColor clBtnHighlight = SystemColor(COLOR_BTNHIGHLIGHT);
constexpr TColor clInfoText = SystemColor(COLOR_INFOTEXT);
constexpr TColor clInfoBk = SystemColor(COLOR_INFOBK);

constexpr TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}
constexpr uint8_t RedOf(TColor c) { return c & 0xFF; }
constexpr uint8_t GreenOf(TColor c) { return (c >> 8) & 0xFF; }
constexpr uint8_t BlueOf(TColor c) { return (c >> 16) & 0xFF; }
// Resolves a system colour through the application's palette; clNone and clDefault map to black.
TColor ColorToRGB(TColor c);

// The application's colour scheme: the light or the dark palette of the toolkit's Fusion style.
// The tree's colours refer to system colours, so switching the scheme switches every tree.
void BriselSetDarkPalette(bool dark);

// The application's help: the program installs a handler that shows a help context; without one
// a request is ignored.
void BriselSetHelpHandler(std::function<void(int32_t context)> handler);
void BriselShowHelp(int32_t context);

// The object that started a drag of ours (BeginDrag) while that drag runs, from the toolkit's data
// of a drag; null for any other drag.
void* BriselDragSourceObject(const void* dragData);
// Replaces the toolkit's drag loop (for embedding and tests): the runner gets the drag's data and
// answers whether it was dropped. An empty function restores the toolkit's loop.
void BriselSetDragRunner(std::function<bool(const void* dragData)> runner);

// ---------------------------------------------------------------------------------------------
// Fonts
struct TBriselFont {
  std::string Family = "DejaVu Sans";
  int32_t PixelSize = 12;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  TColor Color = clWindowText;
  bool SameFace(const TBriselFont& o) const {
    return Family == o.Family && PixelSize == o.PixelSize && Bold == o.Bold && Italic == o.Italic &&
           Underline == o.Underline;
  }
};

// Text drawing flags (the values of the Windows text-drawing service).
enum : uint32_t {
  DT_LEFT = 0x0,
  DT_CENTER = 0x1,
  DT_RIGHT = 0x2,
  DT_VCENTER = 0x4,
  DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20,
  DT_NOCLIP = 0x100,
  DT_CALCRECT = 0x400,
  DT_NOPREFIX = 0x800,
  DT_EDITCONTROL = 0x2000,
  DT_END_ELLIPSIS = 0x8000,
  DT_RTLREADING = 0x20000,
};

// ---------------------------------------------------------------------------------------------
// Images and vector paths (the control's glyphs are drawn from paths into images).
class TBriselImage {
 public:
  TBriselImage();
  TBriselImage(int32_t width, int32_t height);  // transparent
  TBriselImage(const TBriselImage&);
  TBriselImage& operator=(const TBriselImage&);
  ~TBriselImage();
  int32_t Width() const;
  int32_t Height() const;
  bool IsEmpty() const;
  QImage& Image() { return *image_; }
  const QImage& Image() const { return *image_; }

 private:
  std::unique_ptr<QImage> image_;
};

class TBriselPath {
 public:
  struct TStep {
    char Kind;  // 'M' move, 'L' line, 'Z' close, 'E' ellipse (x, y, w, h), 'R' rounded rect (x, y, w, h, r)
    double V[5];
  };
  void MoveTo(double x, double y) { steps_.push_back({'M', {x, y, 0, 0, 0}}); }
  void LineTo(double x, double y) { steps_.push_back({'L', {x, y, 0, 0, 0}}); }
  void Close() { steps_.push_back({'Z', {0, 0, 0, 0, 0}}); }
  void Ellipse(double x, double y, double w, double h) { steps_.push_back({'E', {x, y, w, h, 0}}); }
  void RoundRect(double x, double y, double w, double h, double r) { steps_.push_back({'R', {x, y, w, h, r}}); }
  const std::vector<TStep>& Steps() const { return steps_; }

 private:
  std::vector<TStep> steps_;
};

// ---------------------------------------------------------------------------------------------
// Canvas: a painter over a widget or over a 32-bit bitmap of its own (B,G,R,A in memory).
//
// Coordinates are logical pixels; a canvas maps them onto its device pixels, which are more at a
// scale factor above 1 (a widget's painter does so by itself). A bitmap canvas holds device pixels:
// Ratio of them per logical pixel, with logical (0, 0) a fraction of a pixel (its phase) off the
// bitmap's corner, so that it can stand in for a part of another canvas whose logical points do
// not all fall on whole device pixels (MatchDevice). Edges are rounded to the nearest device pixel,
// as the toolkit rounds them: what a bitmap that matches a target draws lands on exactly the
// device pixels it would have covered on the target, and copies between them move whole pixels.
class TBriselCanvas {
 public:
  // A canvas that owns a bitmap of that logical size (transparent black) at a device ratio.
  TBriselCanvas(int32_t width, int32_t height, double ratio = 1.0);
  // A canvas drawing through a painter that somebody else owns (a widget's paint event).
  explicit TBriselCanvas(QPainter* painter);
  // A canvas drawing into an image that somebody else owns.
  explicit TBriselCanvas(TBriselImage& image);
  ~TBriselCanvas();
  TBriselCanvas(const TBriselCanvas&) = delete;
  TBriselCanvas& operator=(const TBriselCanvas&) = delete;

  // Bitmap canvases only: grows or shrinks the bitmap (contents undefined afterwards).
  void SetSize(int32_t width, int32_t height);
  int32_t Width() const;  // logical
  int32_t Height() const;
  QImage* Bitmap() { return bitmap_.get(); }  // device pixels
  // Device pixels per logical pixel.
  double DeviceRatio() const;
  // Bitmap canvases only: takes the device pixels of Target around its logical point At, where
  // this canvas's logical (0, 0) is to be copied: Target's ratio and the fraction of a device
  // pixel by which At lies off Target's pixel grid (contents undefined when the ratio changes).
  void MatchDevice(TBriselCanvas& target, TPoint at);
  // Bitmap canvases only: the same for a copy onto a widget at its logical (0, 0), outside its
  // paint event.
  void MatchWidget(QWidget* widget);

  // Logical (x, y) is drawn at (x - OrgX, y - OrgY).
  void SetWindowOrg(int32_t x, int32_t y);
  TPoint WindowOrg() const { return org_; }

  TColor BrushColor = clWhite;
  TColor PenColor = clBlack;
  TBriselFont Font;

  void FillRect(const TRect& r);  // brush colour
  void FillRectColor(const TRect& r, TColor c);
  void FrameRect(const TRect& r);                             // pen colour, one pixel inside r
  void RoundRect(const TRect& r, int32_t radius);             // filled with the brush, outlined with the pen
  void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2);  // pen colour, one pixel, end excluded
  // A one-pixel dotted line in the brush colour; dots on even positions of the brush origin.
  void DottedHLine(int32_t left, int32_t right, int32_t y);
  void DottedVLine(int32_t top, int32_t bottom, int32_t x);
  void SetBrushOrigin(int32_t x, int32_t y) { brushOrg_ = {x, y}; }
  // The dotted focus rectangle, drawn inverting the pixels under it.
  void DrawFocusRect(const TRect& r);
  void Polygon(const std::vector<TPoint>& points, TColor fill);
  void FillPath(const TBriselPath& path, TColor fill, double offsetX = 0, double offsetY = 0);
  void StrokePath(const TBriselPath& path, TColor color, double width, double offsetX = 0, double offsetY = 0);

  int32_t TextWidth(const std::string& text);
  int32_t TextHeight();  // the font's line height (ascent + descent), rounded up
  // Draws (or with DT_CALCRECT measures, changing r) the text with Windows-style flags.
  void DrawText(const std::string& text, TRect& r, uint32_t flags);

  void SetClipRect(const TRect& r);
  void ResetClip();

  // Draws the image with one of its pixels per logical pixel.
  void Draw(int32_t x, int32_t y, const TBriselImage& image);
  // Draws the image with one of its pixels per device pixel, its corner on the device pixel
  // nearest to logical (X, Y): a picture made for the device ratio, drawn sharp.
  void DrawUnscaled(double x, double y, const TBriselImage& image);
  // Fills R with the image: pixel for pixel where R covers as many device pixels as the image
  // has, else smoothly scaled.
  void StretchDraw(const TRect& r, const TBriselImage& image);
  // Draws an image into r: as it is, shadowed (half-way blended towards the blend colour, as an
  // unfocused or selected icon looks) or disabled (grey and faint).
  enum TImageEffect : uint8_t { ieNormal, ieShadowed, ieDisabled };
  void DrawImageEffect(const TRect& r, const TBriselImage& image, TImageEffect effect, TColor blendColor);
  // Bitmap canvases only: moves the pixels inside r by Dy logical rows (down when positive); the
  // rows uncovered keep what they had. Moved tells how far earlier calls have moved the same
  // pixels: each call moves them to the device row nearest to Moved + Dy, so that a series of
  // small steps at a fractional ratio adds up to the distance of one step as large as all.
  void ScrollRect(const TRect& r, int32_t dy, int32_t moved = 0);
  // Copies a part of a bitmap canvas to (x, y) of this canvas, device pixel for device pixel:
  // the source should match this canvas's device at the point that its logical (0, 0) goes to.
  void CopyFrom(TBriselCanvas& source, const TRect& sourceRect, TPoint target);
  // Tints the rectangle towards a colour with a constant alpha (mode 3 of AlphaBlend).
  void BlendRect(const TRect& r, TColor color, uint8_t alpha);
  // The colour of a pixel of a bitmap canvas (device coordinates), 0x00BBGGRR.
  TColor Pixel(int32_t x, int32_t y) const;

  QPainter& Painter();

 private:
  void Begin();
  void ApplyFont();
  void ApplyOrigin();
  void SetDevice(double ratio, double phaseX, double phaseY);
  // The device pixels that a logical rectangle covers (edges rounded as the toolkit rounds them).
  QRect DeviceRect(const TRect& r) const;
  // Draws a part of an image with its corner on a device pixel, one image pixel per device pixel.
  void DrawDevicePixels(QPoint to, const QImage& image, const QRect& part, bool replace);
  std::unique_ptr<QImage> bitmap_;
  std::unique_ptr<QPainter> ownPainter_;
  QPainter* painter_ = nullptr;
  int32_t width_ = 0;  // logical size of a bitmap canvas
  int32_t height_ = 0;
  double ratio_ = 1.0;
  double phaseX_ = 0;  // where logical (0, 0) lies in the bitmap, in device pixels (0 to 1)
  double phaseY_ = 0;
  TPoint org_;
  TPoint brushOrg_;
  TBriselFont appliedFont_;
  bool fontApplied_ = false;
};

// The alpha-blending rows: D = Bias + ((Alpha * (S - D) + D * 256) >> 8) per byte, clamped; and a
// tint towards a colour keeping the alpha byte.
void AlphaBlendLineConstant(const uint8_t* source, uint8_t* destination, int32_t count, int32_t alpha, int32_t bias);
void AlphaBlendLineMasterAndColor(uint8_t* destination, int32_t count, int32_t alpha, TColor color);
// Mode 0 blends a source rectangle over the destination (bitmap canvases, device pixels); mode 3
// tints the destination rectangle (logical).
void AlphaBlend(TBriselCanvas* source, TBriselCanvas& destination, const TRect& r, TPoint target, int32_t mode,
                int32_t alpha, int32_t biasOrColor);

// ---------------------------------------------------------------------------------------------
// Keys: Windows virtual-key codes.
enum : uint32_t {
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_MENU = 0x12,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_DELETE = 0x2E,
  VK_APPS = 0x5D,
  VK_MULTIPLY = 0x6A,
  VK_ADD = 0x6B,
  VK_SUBTRACT = 0x6D,
  VK_DIVIDE = 0x6F,
  VK_F1 = 0x70,
};

enum TShiftStateBit : uint32_t {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32,
  ssDouble = 64,
};
using TShiftState = uint32_t;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

enum TScrollBarKind { sbHorizontal, sbVertical };
// Scroll requests (the Windows scroll-bar message codes).
enum TScrollCode {
  SB_LINEUP,
  SB_LINEDOWN,
  SB_PAGEUP,
  SB_PAGEDOWN,
  SB_THUMBPOSITION,
  SB_THUMBTRACK,
  SB_TOP,
  SB_BOTTOM,
  SB_ENDSCROLL
};

enum TBriselCursor { crDefault, crHSplit, crVSplit, crDrag, crHandPoint };

// ---------------------------------------------------------------------------------------------
// The window of a control. The handler gets the window's messages in the Windows order and with
// Windows values; an exception escaping a handler is caught and reported here.
class IBriselWindowHandler {
 public:
  virtual ~IBriselWindowHandler() = default;
  virtual void WMPaint(TBriselCanvas& canvas, const TRect& update) = 0;
  virtual void WMSize() = 0;
  // The window is about to appear for the first time (its handle now exists).
  virtual void WMCreate() {}
  virtual void WMButtonDown(TMouseButton button, TShiftState shift, TPoint p) = 0;
  virtual void WMButtonUp(TMouseButton button, TShiftState shift, TPoint p) = 0;
  virtual void WMButtonDblClick(TMouseButton button, TShiftState shift, TPoint p) = 0;
  virtual void WMMouseMove(TShiftState shift, TPoint p) = 0;
  virtual void WMMouseLeave() = 0;
  virtual void WMMouseWheel(int32_t delta, TShiftState shift, TPoint p) = 0;
  virtual void WMKeyDown(uint32_t key, TShiftState shift) = 0;
  virtual void WMKeyUp(uint32_t key, TShiftState shift) = 0;
  virtual void WMChar(char32_t ch) = 0;
  virtual void WMSetFocus() = 0;
  virtual void WMKillFocus() = 0;
  virtual void WMScroll(TScrollBarKind bar, TScrollCode code, int32_t pos) = 0;
  virtual void WMTimer(uint32_t id) = 0;
  // The hint machinery asks at a client point; answers false to suppress, else the text to show,
  // the screen-independent client position of the hint and the cursor rectangle.
  virtual bool CMHintShow(TPoint cursor, std::string& text, TPoint& hintPos, TRect& cursorRect) = 0;
  // After an agreed hint: true with the window's size when the owner paints the hint itself
  // (then PaintHint paints it); false for a text tooltip.
  virtual bool CMHintOwnerDraw(TSize& size) {
    (void)size;
    return false;
  }
  virtual void PaintHint(TBriselCanvas& canvas, TSize size) {
    (void)canvas;
    (void)size;
  }
  // The hint window was hidden.
  virtual void HintHidden() {}
  // A wake-up posted by another thread (the change-state message).
  virtual void WMAppWake() = 0;
  // Drag and drop over the window; the source is the toolkit's data of the drag (QMimeData).
  // Enter and move answer whether a drop would be accepted; leave and drop answer nothing.
  virtual bool CMDrag(TDragState state, const void* source, TPoint p) = 0;
  virtual void CMDrop(const void* source, TPoint p) = 0;
};

class TBriselWindow {
 public:
  explicit TBriselWindow(IBriselWindowHandler* handler);
  ~TBriselWindow();
  TBriselWindow(const TBriselWindow&) = delete;
  TBriselWindow& operator=(const TBriselWindow&) = delete;

  QWidget* Widget();
  bool HandleAllocated() const;
  // The window has appeared once: its size is the one the user sees (a hidden window's size is
  // provisional).
  bool Created() const;
  bool Showing() const;  // on the screen (an animation has something to show)
  int32_t ClientWidth() const;
  int32_t ClientHeight() const;
  // How far the window's frame lies outside the client area on each side, as negative numbers
  // (0 without a frame; the scroll bars do not count).
  TSize BorderDimensions() const;
  void SetSize(int32_t width, int32_t height);
  void Invalidate();
  void InvalidateRect(const TRect& r);
  void UpdateNow();  // paints pending updates at once
  // Shows or hides a bar and sets its range; answers whether its shown state changed.
  bool SetScrollBar(TScrollBarKind bar, bool visible, bool enabled, int32_t max, int32_t page, int32_t pos);
  int32_t ScrollBarPos(TScrollBarKind bar) const;
  int32_t ScrollBarExtent() const;  // the width of the vertical bar
  // A right-to-left window has its vertical bar at the left; the horizontal bar keeps its left
  // end as position 0 (the tree maps positions to offsets itself).
  void SetRightToLeft(bool value);
  void SetTimer(uint32_t id, uint32_t ms);
  void KillTimer(uint32_t id);
  bool TimerActive(uint32_t id) const;
  bool Focused() const;
  void SetFocus();
  bool Enabled() const;
  void SetCapture(bool capture);
  void SetCursor(TBriselCursor cursor);
  bool CursorInClient(TPoint& p) const;  // the pointer's client position, and whether it is inside
  void CancelHint();
  // Shows the owner-drawn hint window at a client point, painted by the handler's PaintHint.
  void ShowOwnerDrawnHint(TPoint client, TSize size);
  bool OwnerDrawnHintShowing() const;
  void Beep();
  // Called from any thread: delivers WMAppWake on the window's thread.
  void PostWake();
  int32_t DragThreshold() const;
  int32_t WheelScrollLines() const;
  TShiftState KeyboardShift() const;
  // Pops the menu up at a client point of the window (not waiting for a choice).
  void ShowPopupMenu(TBriselPopupMenu* menu, TPoint client);
  // Drags SourceObject (the control that starts the drag) with the toolkit's drag and drop; returns
  // when the drag ends, true when it was dropped somewhere.
  bool BeginDrag(void* sourceObject);
  // Animation frames: while a frame exists the window shows it instead of asking the handler to
  // paint; ShowAnimationFrame puts the frame on the screen at once.
  TBriselCanvas& BeginAnimationFrame();
  void ShowAnimationFrame();
  void EndAnimationFrame();
  TBriselCanvas* AnimationFrame() { return frame_.get(); }

 private:
  class TQtWindow;
  friend class TQtWindow;
  class THintWindow;
  TQtWindow* widget_ = nullptr;
  std::unique_ptr<THintWindow> hintWindow_;
  IBriselWindowHandler* handler_;
  std::unique_ptr<TBriselCanvas> frame_;
  std::shared_ptr<int> alive_;
};

// The system's millisecond counter.
uint32_t timeGetTime();
// Runs the toolkit's pending events once (used while waiting for another thread).
void ProcessPendingMessages();
// The application is shutting down (animations stop early).
bool ApplicationTerminating();
