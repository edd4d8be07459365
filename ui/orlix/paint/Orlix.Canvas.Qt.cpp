#include "ui/orlix/paint/Orlix.Canvas.Qt.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>

#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/paint/Orlix.Canvas.Loaders.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"

namespace {

constexpr int kMaxSavedStates = 64;
constexpr int kMaxLayers = 256;
// QImageReader refuses to allocate beyond this (MB): the largest image we accept, with room.
constexpr int kReaderAllocationLimitMb = 300;

QColor ToQColor(const TOrlixWebColor& c) { return QColor(c.R, c.G, c.B, c.A); }

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool Finite6(float a, float b, float c, float d, float e, float f) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e) &&
         std::isfinite(f);
}

// A 96-dpi device for font metrics: the dpi of every QImage target.
const QImage& MetricsDevice() {
  static const QImage device = [] {
    QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
    img.setDotsPerMeterX(3780);
    img.setDotsPerMeterY(3780);
    return img;
  }();
  return device;
}

// A transparent surface of w x h device pixels, dpr device pixels per logical pixel. Its pixels come
// zeroed from the allocator, which for a large block hands out pages the system zeroes when they are
// first touched: a surface is mostly painted in small parts (a group's layer, a mask), and filling
// it whole first would touch every page.
QImage NewSurfaceImage(int w, int h, qreal dpr = 1) {
  QImage img;
  if (w > 0 && h > 0 && int64_t(w) * h <= kOrlixMaxImagePixels) {
    void* pixels = std::calloc(size_t(w) * size_t(h), 4);
    if (pixels != nullptr)
      img = QImage(
          static_cast<uchar*>(pixels), w, h, qsizetype(w) * 4, QImage::Format_ARGB32_Premultiplied,
          [](void* p) { std::free(p); }, pixels);
  }
  if (!img.isNull()) {
    img.setDotsPerMeterX(3780);
    img.setDotsPerMeterY(3780);
    img.setDevicePixelRatio(dpr);
  }
  return img;
}

// The smallest rectangle holding every pixel of a premultiplied image that is not all zeros, empty
// when there is none. A group layer is as large as the surface it opens on, but what is drawn into
// it is mostly far smaller: composing and clearing only this rectangle leaves the same pixels.
QRect PaintedRect(const QImage& img) {
  const int w = img.width(), h = img.height();
  const auto row = [&img](int y) { return reinterpret_cast<const uint32_t*>(img.constScanLine(y)); };
  const auto blank = [&](int y) {
    const uint32_t* p = row(y);
    uint32_t any = 0;
    for (int x = 0; x < w; ++x) any |= p[x];
    return any == 0;
  };
  int top = 0;
  while (top < h && blank(top)) ++top;
  if (top == h) return {};
  int bottom = h - 1;
  while (blank(bottom)) --bottom;
  int left = w, right = -1;
  for (int y = top; y <= bottom; ++y) {
    const uint32_t* p = row(y);
    int x = 0;
    while (x < left && p[x] == 0) ++x;
    left = x;
    int r = w - 1;
    while (r > right && p[r] == 0) --r;
    right = r;
  }
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

constexpr size_t kMaxSpareImages = 4;

bool AcceptableSize(int64_t w, int64_t h) { return w > 0 && h > 0 && w * h <= kOrlixMaxImagePixels; }

// Gradient stops in order; Qt merges stops at equal offsets, so hard stops are nudged apart.
bool MakeStops(const TOrlixGradientBase& layer, QGradientStops& stops) {
  if (layer.Stops.size() < 2) return false;
  constexpr double eps = 1e-7;
  stops.clear();
  stops.reserve(static_cast<qsizetype>(layer.Stops.size()));
  double prev = -1;
  for (const TOrlixColorPoint& p : layer.Stops) {
    double off = std::isfinite(p.Offset) ? std::clamp<double>(p.Offset, 0.0, 1.0) : 0.0;
    if (off <= prev) off = prev + eps;
    stops.append({off, ToQColor(p.Color)});
    prev = off;
  }
  double next = 2;
  for (qsizetype i = stops.size() - 1; i >= 0; --i) {
    double& off = stops[i].first;
    off = std::min({off, 1.0, next - eps});
    next = off;
  }
  if (stops.front().first < 0) return false;  // more points than the offsets can hold apart
  return true;
}

Qt::PenCapStyle CapOf(uint8_t cap) {
  switch (cap) {
    case lcRound:
      return Qt::RoundCap;
    case lcSquare:
      return Qt::SquareCap;
    default:
      return Qt::FlatCap;
  }
}

Qt::PenJoinStyle JoinOf(uint8_t join) {
  switch (join) {
    case ljRound:
      return Qt::RoundJoin;
    case ljBevel:
      return Qt::BevelJoin;
    default:
      return Qt::SvgMiterJoin;  // a miter that turns into a bevel past the limit
  }
}

// Qt wants an even number of positive dash values; an odd list repeats, as in SVG.
QVector<qreal> DashValues(const std::vector<float>& dashes, float width) {
  QVector<qreal> v;
  for (float d : dashes) v.append(std::max(0.001, double(d) / width));
  if (v.size() % 2 == 1) v += QVector<qreal>(v);
  return v;
}

double RoundPixelHalfEven(double v) { return std::nearbyint(v); }

// A box's edge on a pixel grid: an edge halfway between two pixels goes to the next one, whichever
// edge of the box it is, so that a box of a whole width keeps it (a 1 px border at x.5 fills one
// column, not two or none) and two boxes that meet on a half pixel still meet.
double SnapEdge(double v) { return std::floor(v + 0.5); }

}  // namespace

// ---- records ----

struct TOrlixQtFont : TOrlixFontObject {
  QFont Font;
  QFont SmallFont;  // 80 % of the size, for small caps
  TOrlixFontMetrics Metrics{};
  int32_t DecorationLine = 0;
  bool SmallCaps = false;
};

struct TOrlixQtImage : TOrlixImageObject {
  QImage Pixels;                                    // premultiplied BGRA, maybe a reduced copy; null for an SVG image
  std::unique_ptr<TOrlixSvgCanvasRenderer> Svg;     // the drawing of an SVG image
  std::unique_ptr<TOrlixDeferredPicture> Deferred;  // a picture drawn from copies decoded at the size drawn
  uint32_t Width = 0;
  uint32_t Height = 0;
  bool NoIntrinsicSize = false;
  float Ratio = 0;
};

struct TOrlixQtCanvas::TSurface {
  QPaintDevice* Device = nullptr;  // the window device, or null for an image of ours
  QImage Image;
  QPainter Painter;
  QPoint Origin;  // top-left corner in the (logical) pixels of the frame's target
  QSize Size;
  qreal Dpr = 1;  // device pixels per pixel: groups on a high-density window keep its resolution
};

struct TOrlixQtCanvas::TLayerEntry {
  uint8_t Kind = 0;  // 0 placeholder, 1 clip rectangle on the painter, 2 offscreen group
  bool HasGeometry = false;
  QPainterPath Geometry;  // device pixels of the frame's target
  float Opacity = 1;
  bool HasMask = false;
  QImage Mask;  // alpha = the mask image's red channel
  QRectF MaskBox;
  QTransform MaskTransform;
  QRect PriorClip;      // the clip bounds before the push, restored by its pop
  bool Hidden = false;  // a group none of which can show: it is not composited
};

struct TOrlixQtCanvas::TOffscreenState {
  std::vector<std::unique_ptr<TSurface>> Surfaces;
  QTransform Transform;
  int SaveCount = 0;
  int Width = 0;
  int Height = 0;
  int LayerFloor = 0;
  QRect ClipBounds;
};

// ---- construction, frames, state ----

TOrlixQtCanvas::TOrlixQtCanvas() = default;

TOrlixQtCanvas::~TOrlixQtCanvas() {
  surfaces_.clear();
  if (offscreen_) offscreen_->Surfaces.clear();
  beforeRender_.clear();
}

QPainter* TOrlixQtCanvas::P() const { return &surfaces_.back()->Painter; }

void TOrlixQtCanvas::ApplyTransform() {
  if (!HasTarget()) return;
  const QPoint o = surfaces_.back()->Origin;
  P()->setTransform(transform_ * QTransform::fromTranslate(-o.x(), -o.y()));
}

void TOrlixQtCanvas::BeginPaint(QPaintDevice* Device) {
  SetTarget(Device);
  BeginPaint();
}

void TOrlixQtCanvas::BeginPaint() {
  QPaintDevice* Device = target_;
  if (Device == nullptr) return;
  deferred_.BeginPaint();
  surfaces_.clear();
  saveCount_ = 0;
  auto s = std::make_unique<TSurface>();
  s->Device = Device;
  s->Size = QSize(Device->width(), Device->height());
  s->Dpr = std::max<qreal>(1, Device->devicePixelRatioF());
  if (!s->Painter.begin(Device)) return;
  surfaces_.push_back(std::move(s));
  layers_.clear();
  layerCount_ = 0;
  layerFloor_ = 0;
  clipBounds_ = QRect(QPoint(0, 0), surfaces_.back()->Size);
  groupPixels_ = 0;
  P()->setRenderHint(QPainter::Antialiasing, true);
  P()->setRenderHint(QPainter::TextAntialiasing, true);
  P()->setRenderHint(QPainter::SmoothPixmapTransform, true);
  transform_ = QTransform::fromScale(Scale(), Scale());
  ApplyTransform();
}

void TOrlixQtCanvas::EndPaint() {
  if (!HasTarget()) return;
  PopLayersToFloor();
  surfaces_.clear();
  spareImages_.clear();
}

void TOrlixQtCanvas::SaveState() {
  if (!HasTarget() || saveCount_ >= kMaxSavedStates) return;
  saved_[saveCount_] = TSaved{transform_, layerCount_};
  ++saveCount_;
}

void TOrlixQtCanvas::RestoreState() {
  if (!HasTarget() || saveCount_ <= 0) return;
  --saveCount_;
  const int depth = std::max(saved_[saveCount_].LayerCount, layerFloor_);
  while (layerCount_ > depth) PopLayerEntry();
  transform_ = saved_[saveCount_].Transform;
  ApplyTransform();
}

bool TOrlixQtCanvas::CanPushLayer() const { return HasTarget() && layerCount_ < kMaxLayers; }

void TOrlixQtCanvas::PushLayerKind(uint8_t Kind) {
  if (layerCount_ < kMaxLayers) {
    TLayerEntry e;
    e.Kind = Kind;
    e.PriorClip = clipBounds_;
    layers_.resize(static_cast<size_t>(layerCount_));
    layers_.push_back(std::move(e));
  }
  ++layerCount_;
}

QRect TOrlixQtCanvas::TouchedPixels(const QRectF& Rect, const QRect& Limit) const {
  const QRectF d = transform_.mapRect(Rect);
  // A rectangle of no size, or one the transform makes infinite, narrows nothing: what it stands
  // for is not known.
  if (!(Rect.width() > 0 && Rect.height() > 0 && std::isfinite(d.left()) && std::isfinite(d.top()) &&
        std::isfinite(d.right()) && std::isfinite(d.bottom())))
    return Limit;
  // Within the limit first, so that the rounding to pixels cannot overflow; a pixel more on each
  // side for the antialiased edges of what is drawn or clipped.
  const QRectF within = d.intersected(QRectF(Limit).adjusted(-2, -2, 2, 2));
  if (within.isEmpty()) return {};
  return within.toAlignedRect().adjusted(-1, -1, 1, 1) & Limit;
}

bool TOrlixQtCanvas::PushLayer(const QPainterPath* Geometry, float Opacity, const QRectF* Area) {
  if (!CanPushLayer()) {
    PushLayerKind(0);
    return false;
  }
  const TSurface& parent = *surfaces_.back();
  QRect bounds(parent.Origin, parent.Size);
  QPainterPath device;
  if (Geometry != nullptr) {
    device = transform_.map(*Geometry);
    bounds &= device.boundingRect().toAlignedRect();
  }
  // On a target of a fractional pixel ratio a group's corner may fall between the target's pixels
  // and resample what it holds: there only the geometry bounds a group, as it always did.
  if (parent.Dpr == std::floor(parent.Dpr)) {
    bounds &= clipBounds_;
    if (Area != nullptr) bounds = TouchedPixels(*Area, bounds);
  }
  const bool hidden = bounds.isEmpty();
  if (hidden) bounds = QRect(parent.Origin, QSize(1, 1));  // holds what is drawn, which cannot show
  auto s = std::make_unique<TSurface>();
  s->Dpr = parent.Dpr;
  s->Image =
      TakeSurfaceImage(int(std::ceil(bounds.width() * s->Dpr)), int(std::ceil(bounds.height() * s->Dpr)), s->Dpr);
  if (s->Image.isNull() || !s->Painter.begin(&s->Image)) {
    PushLayerKind(0);
    return false;
  }
  groupPixels_ += int64_t(s->Image.width()) * s->Image.height();
  s->Origin = bounds.topLeft();
  s->Size = bounds.size();
  s->Painter.setRenderHint(QPainter::Antialiasing, true);
  s->Painter.setRenderHint(QPainter::TextAntialiasing, true);
  s->Painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  surfaces_.push_back(std::move(s));
  ApplyTransform();
  PushLayerKind(2);
  TLayerEntry& e = layers_.back();
  e.HasGeometry = Geometry != nullptr;
  e.Geometry = device;
  e.Opacity = Opacity;
  e.Hidden = hidden;
  return true;
}

bool TOrlixQtCanvas::PushGeometryClip(const QPainterPath& Geometry) { return PushLayer(&Geometry, 1.0f); }

QImage TOrlixQtCanvas::TakeSurfaceImage(int W, int H, qreal Dpr) {
  for (auto it = spareImages_.begin(); it != spareImages_.end(); ++it) {
    if (it->width() == W && it->height() == H && it->devicePixelRatio() == Dpr) {
      QImage img = std::move(*it);
      spareImages_.erase(it);
      return img;
    }
  }
  return NewSurfaceImage(W, H, Dpr);
}

// Keeps a composed layer's image for the next layer of its size: clearing what was painted costs
// far less than a new image, which the system hands out page by page and which is filled whole.
void TOrlixQtCanvas::KeepSpareImage(QImage&& Image, const QRect& Painted) {
  if (spareImages_.size() >= kMaxSpareImages || Image.isNull()) return;
  for (int y = Painted.top(); y <= Painted.bottom(); ++y)
    std::memset(Image.scanLine(y) + size_t(Painted.left()) * 4, 0, size_t(Painted.width()) * 4);
  spareImages_.push_back(std::move(Image));
}

QRect TOrlixQtCanvas::CompositeLayer(TSurface& Layer, const TLayerEntry& Entry) {
  Layer.Painter.end();
  if (Entry.Hidden) return {};
  QImage& img = Layer.Image;
  if (Entry.HasGeometry || Entry.HasMask) {
    QImage mask = NewSurfaceImage(img.width(), img.height(), Layer.Dpr);
    QPainter mp(&mask);
    mp.setRenderHint(QPainter::Antialiasing, true);
    mp.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (Entry.HasGeometry) {
      mp.translate(-Layer.Origin.x(), -Layer.Origin.y());
      mp.fillPath(Entry.Geometry, Qt::black);
      mp.resetTransform();
    } else {
      mask.fill(Qt::black);
    }
    if (Entry.HasMask) {
      mp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      QImage cut = NewSurfaceImage(img.width(), img.height(), Layer.Dpr);
      {
        QPainter cp(&cut);
        cp.setRenderHint(QPainter::SmoothPixmapTransform, true);
        cp.setTransform(Entry.MaskTransform * QTransform::fromTranslate(-Layer.Origin.x(), -Layer.Origin.y()));
        cp.drawImage(Entry.MaskBox, Entry.Mask);
      }
      mp.drawImage(0, 0, cut);
    }
    mp.end();
    QPainter lp(&img);
    lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    lp.drawImage(0, 0, mask);
  }
  const QRect painted = PaintedRect(img);
  if (painted.isEmpty()) return painted;
  QPainter* parent = P();
  parent->save();
  parent->resetTransform();
  parent->setOpacity(parent->opacity() * Entry.Opacity);
  const QPoint at = Layer.Origin - surfaces_.back()->Origin;
  // In device pixels of a high-density target the rectangle's corner may fall between two of the
  // target's pixels: such layers are composed whole.
  if (Layer.Dpr == 1)
    parent->drawImage(at + painted.topLeft(), img, painted);
  else
    parent->drawImage(at, img);
  parent->restore();
  return painted;
}

void TOrlixQtCanvas::PopLayerEntry() {
  if (layerCount_ <= layerFloor_) return;
  --layerCount_;
  if (!HasTarget() || layerCount_ >= kMaxLayers) return;
  const TLayerEntry entry = std::move(layers_[static_cast<size_t>(layerCount_)]);
  layers_.resize(static_cast<size_t>(layerCount_));
  clipBounds_ = entry.PriorClip;
  if (entry.Kind == 1) {
    P()->restore();
    ApplyTransform();
  } else if (entry.Kind == 2 && surfaces_.size() > 1) {
    std::unique_ptr<TSurface> layer = std::move(surfaces_.back());
    surfaces_.pop_back();
    const QRect painted = CompositeLayer(*layer, entry);
    KeepSpareImage(std::move(layer->Image), painted);
    ApplyTransform();
  }
}

void TOrlixQtCanvas::PopLayersToFloor() {
  while (layerCount_ > layerFloor_) PopLayerEntry();
}

void TOrlixQtCanvas::PushOpacity(float Opacity) { PushLayer(nullptr, Opacity); }
void TOrlixQtCanvas::PushOpacityWithin(float Opacity, const TOrlixPosition& Bounds) {
  const QRectF area(Bounds.X, Bounds.Y, Bounds.Width, Bounds.Height);
  PushLayer(nullptr, Opacity, &area);
}
void TOrlixQtCanvas::PopOpacity() { PopLayerEntry(); }
void TOrlixQtCanvas::PopMask() { PopLayerEntry(); }

void TOrlixQtCanvas::PushMask(TOrlixImageHandle Image, float X, float Y, float W, float H) {
  const int placeholder = layerCount_;
  PushLayerKind(0);
  if (!HasTarget() || layerCount_ > kMaxLayers || !(W > 0) || !(H > 0)) return;
  const QImage src = PixelsToDraw(Image, W, H);
  if (src.isNull()) return;
  QImage mask = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < mask.height(); ++y) {
    auto* px = reinterpret_cast<uint32_t*>(mask.scanLine(y));
    for (int x = 0; x < mask.width(); ++x) px[x] = (qRed(px[x]) & 0xFFu) << 24;  // alpha := red
  }
  // The placeholder becomes a real group.
  layerCount_ = placeholder;
  layers_.resize(static_cast<size_t>(placeholder));
  // The mask is clear outside its box: nothing drawn there can show.
  const QRectF box(X, Y, W, H);
  if (!PushLayer(nullptr, 1.0f, &box)) return;
  TLayerEntry& e = layers_.back();
  e.HasMask = true;
  e.Mask = std::move(mask);
  e.MaskBox = QRectF(X, Y, W, H);
  e.MaskTransform = transform_;
}

void TOrlixQtCanvas::ClipRect(const TOrlixPosition& Rect, const TOrlixCornerRadii& Radii) {
  if (!HasTarget()) return;
  const TOrlixCornerRadii& r = Radii;
  if (Rect.Width > 0 && Rect.Height > 0 &&
      (r.TopLeftX > 0 || r.TopRightX > 0 || r.BottomLeftX > 0 || r.BottomRightX > 0)) {
    QPainterPath path;
    AddRoundedRectFigure(path, Radii, Rect.X, Rect.Y, Rect.Width, Rect.Height);
    PushGeometryClip(path);
    return;
  }
  if (!CanPushLayer()) {
    PushLayerKind(0);
    return;
  }
  const QRectF snapped = SnapRect(Rect.X, Rect.Y, Rect.Width, Rect.Height);
  P()->save();
  P()->setClipRect(snapped, Qt::IntersectClip);
  PushLayerKind(1);
  clipBounds_ = TouchedPixels(snapped, clipBounds_);
}

void TOrlixQtCanvas::Transform(float A, float B, float C, float D, float E, float F) {
  if (!HasTarget() || !Finite6(A, B, C, D, E, F)) return;
  const QTransform next = QTransform(A, B, C, D, E, F) * transform_;
  if (!Finite6(float(next.m11()), float(next.m12()), float(next.m21()), float(next.m22()), float(next.dx()),
               float(next.dy())))
    return;
  transform_ = next;
  ApplyTransform();
}

void TOrlixQtCanvas::GetTransformScale(float& SX, float& SY) {
  if (!HasTarget()) {
    SX = SY = 1;
    return;
  }
  SX = static_cast<float>(std::sqrt(transform_.m11() * transform_.m11() + transform_.m21() * transform_.m21()));
  SY = static_cast<float>(std::sqrt(transform_.m12() * transform_.m12() + transform_.m22() * transform_.m22()));
}

void TOrlixQtCanvas::SetSize(int W, int H, float) {
  width_ = W;
  height_ = H;
}

QRectF TOrlixQtCanvas::SnapRect(float X, float Y, float W, float H) const {
  const double s = Scale() != 0 ? Scale() : 1.0;
  const double l = SnapEdge(X * s) / s, t = SnapEdge(Y * s) / s;
  const double r = SnapEdge((double(X) + W) * s) / s, b = SnapEdge((double(Y) + H) * s) / s;
  return QRectF(QPointF(l, t), QPointF(r, b));
}

// A bitmap's destination has its edges on whole device pixels after the whole transform (an SVG
// view box may scale user units); under a rotation or skew it snaps as fills do.
QRectF TOrlixQtCanvas::SnapImageRect(float X, float Y, float W, float H) const {
  if (transform_.type() > QTransform::TxScale) return SnapRect(X, Y, W, H);
  const QRectF d = transform_.mapRect(QRectF(X, Y, W, H));
  const QRectF snapped(QPointF(SnapEdge(d.left()), SnapEdge(d.top())),
                       QPointF(SnapEdge(d.right()), SnapEdge(d.bottom())));
  return transform_.inverted().mapRect(snapped);
}

// ---- offscreen surfaces and bitmap renders ----

bool TOrlixQtCanvas::BeginOffscreen(int W, int H) {
  if (!HasTarget() || offscreen_ || !AcceptableSize(W, H)) return false;
  auto s = std::make_unique<TSurface>();
  s->Image = NewSurfaceImage(W, H);
  if (s->Image.isNull() || !s->Painter.begin(&s->Image)) return false;
  s->Size = QSize(W, H);
  s->Painter.setRenderHint(QPainter::Antialiasing, true);
  s->Painter.setRenderHint(QPainter::TextAntialiasing, true);
  s->Painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  offscreen_ = std::make_unique<TOffscreenState>();
  offscreen_->Surfaces = std::move(surfaces_);
  offscreen_->Transform = transform_;
  offscreen_->SaveCount = saveCount_;
  offscreen_->Width = width_;
  offscreen_->Height = height_;
  offscreen_->LayerFloor = layerFloor_;
  offscreen_->ClipBounds = clipBounds_;
  surfaces_.clear();
  surfaces_.push_back(std::move(s));
  width_ = W;
  height_ = H;
  layerFloor_ = layerCount_;  // what was pushed before cannot be popped inside
  clipBounds_ = QRect(0, 0, W, H);
  transform_ = QTransform();
  ApplyTransform();
  return true;
}

TOrlixImageHandle TOrlixQtCanvas::EndOffscreen() {
  if (!offscreen_ || !HasTarget()) return nullptr;
  PopLayersToFloor();
  std::unique_ptr<TSurface> surface = std::move(surfaces_.back());
  surface->Painter.end();
  surfaces_ = std::move(offscreen_->Surfaces);
  transform_ = offscreen_->Transform;
  saveCount_ = offscreen_->SaveCount;
  width_ = offscreen_->Width;
  height_ = offscreen_->Height;
  layerFloor_ = offscreen_->LayerFloor;
  clipBounds_ = offscreen_->ClipBounds;
  offscreen_.reset();
  ApplyTransform();
  const QImage& img = surface->Image;
  return CreateImageFromPixels(img.width(), img.height(), img.constBits(), static_cast<int>(img.bytesPerLine()));
}

void TOrlixQtCanvas::BeginBitmapRender(int W, int H, const TOrlixWebColor& Background) {
  if (renderImage_) EndBitmapRender();
  deferred_.BeginPaint();
  if (!AcceptableSize(W, H)) return;
  auto img = std::make_unique<QImage>(NewSurfaceImage(W, H));
  if (img->isNull()) return;
  const QColor background = ToQColor(Background);
  if (background.alpha() != 0) img->fill(background);
  auto s = std::make_unique<TSurface>();
  renderImage_ = std::move(img);
  if (!s->Painter.begin(renderImage_.get())) {
    renderImage_.reset();
    return;
  }
  s->Size = QSize(W, H);
  s->Painter.setRenderHint(QPainter::Antialiasing, true);
  s->Painter.setRenderHint(QPainter::TextAntialiasing, true);
  s->Painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  beforeRender_ = std::move(surfaces_);
  surfaces_.clear();
  surfaces_.push_back(std::move(s));
  width_ = W;
  height_ = H;
  saveCount_ = 0;
  layers_.clear();
  layerCount_ = 0;
  layerFloor_ = 0;
  clipBounds_ = QRect(0, 0, W, H);
  groupPixels_ = 0;
  drawing_ = true;
  transform_ = QTransform();  // the canvas scale is not applied
  ApplyTransform();
}

void TOrlixQtCanvas::FinishBitmapRender() {
  if (!drawing_ || !HasTarget()) return;
  PopLayersToFloor();
  surfaces_.back()->Painter.end();
  surfaces_.clear();
  spareImages_.clear();
  drawing_ = false;
}

void TOrlixQtCanvas::EndBitmapRender() {
  FinishBitmapRender();
  if (!renderImage_) return;
  surfaces_ = std::move(beforeRender_);
  beforeRender_.clear();
  layers_.clear();
  layerCount_ = 0;
  layerFloor_ = 0;
  saveCount_ = 0;
  clipBounds_ = HasTarget() ? QRect(surfaces_.back()->Origin, surfaces_.back()->Size) : QRect();
  transform_ = QTransform::fromScale(Scale(), Scale());
  ApplyTransform();
  renderImage_.reset();
}

QImage TOrlixQtCanvas::TakeRenderImage() {
  if (!renderImage_) return QImage();
  FinishBitmapRender();
  QImage image = std::move(*renderImage_);
  EndBitmapRender();
  return image;
}

void TOrlixQtCanvas::WritePngStream(std::ostream& Stream, const uint8_t* Pixels, int W, int H, int Stride) {
  if (!PixelBufferUsable(Pixels, W, H, Stride)) return;
  QImage image(W, H, QImage::Format_RGBA64);
  if (image.isNull()) return;
  for (int y = 0; y < H; ++y) {
    const uint8_t* src = Pixels + int64_t(y) * Stride;
    auto* dst = reinterpret_cast<uint16_t*>(image.scanLine(y));
    for (int x = 0; x < W; ++x, src += 4, dst += 4) {
      const unsigned a = src[3];
      unsigned b = src[0], g = src[1], r = src[2];
      if (a != 0 && a != 255) {
        b = std::min(255u, (b * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        r = std::min(255u, (r * 255 + a / 2) / a);
      }
      dst[0] = static_cast<uint16_t>(r * 257);
      dst[1] = static_cast<uint16_t>(g * 257);
      dst[2] = static_cast<uint16_t>(b * 257);
      dst[3] = static_cast<uint16_t>(a * 257);
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image)) return;
  Stream.write(bytes.constData(), bytes.size());
}

void TOrlixQtCanvas::SaveToPngStream(std::ostream& Stream) {
  if (!renderImage_) return;
  FinishBitmapRender();
  WritePngStream(Stream, renderImage_->constBits(), renderImage_->width(), renderImage_->height(),
                 static_cast<int>(renderImage_->bytesPerLine()));
}

void TOrlixQtCanvas::SaveToBmpStream(std::ostream& Stream) {
  if (!renderImage_) return;
  FinishBitmapRender();
  WriteBmpStream(Stream, renderImage_->constBits(), renderImage_->width(), renderImage_->height(),
                 static_cast<int>(renderImage_->bytesPerLine()));
}

// ---- solid shapes ----

void TOrlixQtCanvas::AddRoundedRectFigure(QPainterPath& Path, const TOrlixCornerRadii& R, float X, float Y, float W,
                                          float H) {
  const double x = X, y = Y, w = W, h = H;
  Path.moveTo(x, y + R.TopLeftY);
  if (R.TopLeftX > 0 && R.TopLeftY > 0) {
    Path.arcTo(QRectF(x, y, 2.0 * R.TopLeftX, 2.0 * R.TopLeftY), 180, -90);
  } else {
    Path.lineTo(x, y);
  }
  Path.lineTo(x + w - R.TopRightX, y);
  if (R.TopRightX > 0 && R.TopRightY > 0) {
    Path.arcTo(QRectF(x + w - 2.0 * R.TopRightX, y, 2.0 * R.TopRightX, 2.0 * R.TopRightY), 90, -90);
  } else {
    Path.lineTo(x + w, y);
  }
  Path.lineTo(x + w, y + h - R.BottomRightY);
  if (R.BottomRightX > 0 && R.BottomRightY > 0) {
    Path.arcTo(
        QRectF(x + w - 2.0 * R.BottomRightX, y + h - 2.0 * R.BottomRightY, 2.0 * R.BottomRightX, 2.0 * R.BottomRightY),
        0, -90);
  } else {
    Path.lineTo(x + w, y + h);
  }
  Path.lineTo(x + R.BottomLeftX, y + h);
  if (R.BottomLeftX > 0 && R.BottomLeftY > 0) {
    Path.arcTo(QRectF(x, y + h - 2.0 * R.BottomLeftY, 2.0 * R.BottomLeftX, 2.0 * R.BottomLeftY), 270, -90);
  } else {
    Path.lineTo(x, y + h);
  }
  Path.closeSubpath();
}

void TOrlixQtCanvas::FillRect(float X, float Y, float W, float H, const TOrlixWebColor& Color) {
  if (!HasTarget() || Color.A == 0) return;
  P()->fillRect(SnapRect(X, Y, W, H), ToQColor(Color));
}

void TOrlixQtCanvas::FillRoundRect(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                                   const TOrlixWebColor& Color) {
  if (!HasTarget() || Color.A == 0) return;
  if (!Radii.IsRounded()) {
    P()->fillRect(SnapRect(X, Y, W, H), ToQColor(Color));
    return;
  }
  QPainterPath path;
  AddRoundedRectFigure(path, Radii, X, Y, W, H);
  P()->fillPath(path, ToQColor(Color));
}

void TOrlixQtCanvas::FillEllipse(float X, float Y, float W, float H, const TOrlixWebColor& Color) {
  if (!HasTarget() || Color.A == 0) return;
  QPainterPath path;
  path.addEllipse(QRectF(X, Y, W, H));
  P()->fillPath(path, ToQColor(Color));
}

namespace {

QPen PlainPen(const TOrlixWebColor& color, float width) {
  return QPen(QBrush(ToQColor(color)), width, Qt::SolidLine, Qt::FlatCap, Qt::SvgMiterJoin);
}

}  // namespace

void TOrlixQtCanvas::StrokeEllipse(float X, float Y, float W, float H, const TOrlixWebColor& Color, float Width) {
  if (!HasTarget() || Color.A == 0 || !(Width > 0)) return;
  QPainterPath path;
  path.addEllipse(QRectF(X, Y, W, H));
  P()->strokePath(path, PlainPen(Color, Width));
}

void TOrlixQtCanvas::StrokeRect(float X, float Y, float W, float H, const TOrlixWebColor& Color, float Width) {
  if (!HasTarget() || Color.A == 0 || !(Width > 0)) return;
  QPainterPath path;
  path.addRect(SnapRect(X, Y, W, H));
  P()->strokePath(path, PlainPen(Color, Width));
}

void TOrlixQtCanvas::DrawLine(float X1, float Y1, float X2, float Y2, const TOrlixWebColor& Color, float Width,
                              uint8_t Style) {
  if (!HasTarget() || Color.A == 0 || !(Width > 0)) return;
  QPen pen = PlainPen(Color, Width);
  if (Style == bsDotted || Style == bsDashed) {
    // The platform's dot (a zero-length dash every two widths) and dash (two on, two off), round caps.
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setMiterLimit(1.0);
    pen.setDashPattern(Style == bsDotted ? QVector<qreal>{0.001, 2} : QVector<qreal>{2, 2});
  }
  QPainterPath path(QPointF(X1, Y1));
  path.lineTo(X2, Y2);
  P()->strokePath(path, pen);
}

void TOrlixQtCanvas::DrawPolyline(const std::vector<float>& Points, const TOrlixWebColor& Color, float Width) {
  const size_t count = Points.size() / 2;
  if (!HasTarget() || count < 2 || Color.A == 0 || !(Width > 0)) return;
  QPainterPath path(QPointF(Points[0], Points[1]));
  for (size_t i = 1; i < count; ++i) path.lineTo(Points[2 * i], Points[2 * i + 1]);
  QPen pen(QBrush(ToQColor(Color)), Width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  P()->strokePath(path, pen);
}

// ---- paths ----

void TOrlixQtCanvas::FinishPath() {
  KeepFigureOpen();
  sinkOpen_ = false;
  figureOpen_ = false;
}

void TOrlixQtCanvas::BeginPath() {
  path_ = QPainterPath();
  hasPath_ = true;
  sinkOpen_ = true;
  figureOpen_ = false;
  hasStart_ = false;
}

namespace {

// How far the last point of an open figure moves off its start so that the stroker, which compares
// exactly, takes the figure for an open one.
double HairAfter(double x) { return std::max(1e-6, std::fabs(x) * 1e-9); }

}  // namespace

void TOrlixQtCanvas::StartFigure(QPointF Start) {
  figureFirst_ = path_.elementCount();
  path_.moveTo(Start);
  figureOpen_ = true;
  figureHasLength_ = false;
  figureDrawn_ = false;
}

void TOrlixQtCanvas::NoteFigurePoint(double X, double Y) {
  figureDrawn_ = true;
  if (X != start_.x() || Y != start_.y()) figureHasLength_ = true;
}

// The stroker takes a figure that ends where it started for a closed one and joins its ends, and
// draws nothing for one of no length; only ClosePath closes a figure, and a figure of no length
// with round or square caps is a dot. So the last point of such an open figure moves by a hair,
// which gives it its two caps.
void TOrlixQtCanvas::KeepFigureOpen() {
  if (!sinkOpen_ || !figureOpen_ || !figureDrawn_) return;
  const int last = path_.elementCount() - 1;
  const QPainterPath::Element e = path_.elementAt(last);
  if (e.x != start_.x() || e.y != start_.y()) return;
  if (last <= figureFirst_) {
    path_.lineTo(e.x + HairAfter(e.x), e.y);
  } else {
    path_.setElementPositionAt(last, e.x + HairAfter(e.x), e.y);
  }
}

void TOrlixQtCanvas::MoveTo(float X, float Y) {
  if (!sinkOpen_) BeginPath();
  KeepFigureOpen();
  start_ = QPointF(X, Y);
  hasStart_ = true;
  StartFigure(start_);
}

bool TOrlixQtCanvas::EnsureFigure() {
  if (sinkOpen_ && !figureOpen_ && hasStart_) StartFigure(start_);  // after a closepath, SVG goes on from the start
  return sinkOpen_ && figureOpen_;
}

void TOrlixQtCanvas::LineTo(float X, float Y) {
  if (!EnsureFigure()) return;
  path_.lineTo(X, Y);
  NoteFigurePoint(X, Y);
}

// A cubic whose handle lies a hair from its end point turns within that hair, yet the stroker
// orients the cap or join there along the handle: such a handle is turned towards the next distinct
// control point, keeping its length. A cubic shorter than a device pixel is a line.
void TOrlixQtCanvas::CurveTo(float X1, float Y1, float X2, float Y2, float X3, float Y3) {
  if (!EnsureFigure()) return;
  const QPointF p0 = path_.currentPosition();
  QPointF c1(X1, Y1), c2(X2, Y2);
  const QPointF p3(X3, Y3);
  const auto deviceLength = [this](QPointF a, QPointF b) {
    const QPointF d = transform_.map(b) - transform_.map(a);
    return std::hypot(d.x(), d.y());
  };
  const double l1 = deviceLength(p0, c1), l2 = deviceLength(c1, c2), l3 = deviceLength(c2, p3);
  NoteFigurePoint(X1, Y1);
  NoteFigurePoint(X2, Y2);
  NoteFigurePoint(X3, Y3);
  if (l1 + l2 + l3 < 1.0) {
    path_.lineTo(p3);
    return;
  }
  constexpr double kHair = 0.5;  // device pixels
  const auto turn = [&](QPointF end, QPointF handle, QPointF towards) {
    const QPointF d = towards - end;
    const double len = std::hypot(d.x(), d.y()), hl = std::hypot(handle.x() - end.x(), handle.y() - end.y());
    return len > 0 ? end + d * (hl / len) : handle;
  };
  const QPointF c1Was = c1;
  if (l1 < kHair) c1 = turn(p0, c1, l2 >= kHair ? c2 : p3);
  if (l3 < kHair) c2 = turn(p3, c2, l2 >= kHair ? c1Was : p0);
  path_.cubicTo(c1, c2, p3);
}

void TOrlixQtCanvas::ClosePath() {
  if (!sinkOpen_ || !figureOpen_) return;
  if (!figureHasLength_) {
    path_.lineTo(start_.x() + HairAfter(start_.x()), start_.y());  // a closed figure of no length is a dot too
  } else {
    path_.closeSubpath();
  }
  figureOpen_ = false;
}

QPen TOrlixQtCanvas::PathPen(const QBrush& Brush, float Width) const {
  QPen pen(Brush, Width, Qt::SolidLine, CapOf(lineCap_), JoinOf(lineJoin_));
  pen.setMiterLimit(4.0);
  if (!dashes_.empty() && Width > 0) {
    pen.setDashPattern(DashValues(dashes_, Width));
    pen.setDashOffset(dashOffset_ / Width);
  }
  return pen;
}

void TOrlixQtCanvas::FillPath(const TOrlixWebColor& Color, uint8_t FillRule) {
  if (!HasTarget()) return;
  FinishPath();
  path_.setFillRule(FillRule == frEvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
  if (hasPath_ && Color.A != 0) P()->fillPath(path_, ToQColor(Color));
  ClearPath();
}

void TOrlixQtCanvas::StrokePath(const TOrlixWebColor& Color, float Width) {
  if (!HasTarget()) return;
  FinishPath();
  if (hasPath_ && Color.A != 0 && Width > 0) P()->strokePath(path_, PathPen(QBrush(ToQColor(Color)), Width));
  ClearPath();
}

void TOrlixQtCanvas::FillStrokePath(const TOrlixWebColor& Fill, const TOrlixWebColor& Stroke, float Width,
                                    uint8_t FillRule) {
  if (!HasTarget()) return;
  FinishPath();
  path_.setFillRule(FillRule == frEvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
  if (hasPath_ && Fill.A != 0) P()->fillPath(path_, ToQColor(Fill));
  if (hasPath_ && Stroke.A != 0 && Width > 0) P()->strokePath(path_, PathPen(QBrush(ToQColor(Stroke)), Width));
  ClearPath();
}

void TOrlixQtCanvas::ClearPath() {
  FinishPath();
  path_ = QPainterPath();
  hasPath_ = false;
  hasStart_ = false;
}

void TOrlixQtCanvas::ClipPath(uint8_t FillRule) {
  if (!HasTarget()) return;
  FinishPath();
  path_.setFillRule(FillRule == frEvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
  if (!hasPath_ || !CanPushLayer()) return;  // nothing clipped, nothing recorded
  PushGeometryClip(path_);
  ClearPath();
}

// ---- gradients ----

namespace {

QGradient::InterpolationMode MixOf(const TOrlixGradientBase& g) {
  return g.StraightMix ? QGradient::ComponentInterpolation : QGradient::ColorInterpolation;
}

bool LinearBrush(const TOrlixLinearGradientLayer& g, QBrush& brush) {
  QGradientStops stops;
  if (!MakeStops(g, stops)) return false;
  QLinearGradient lg(QPointF(g.StartPoint.X, g.StartPoint.Y), QPointF(g.EndPoint.X, g.EndPoint.Y));
  lg.setStops(stops);
  lg.setSpread(QGradient::PadSpread);
  lg.setInterpolationMode(MixOf(g));
  brush = QBrush(lg);
  return true;
}

bool RadialBrush(const TOrlixRadialGradientLayer& g, QBrush& brush) {
  QGradientStops stops;
  if (!MakeStops(g, stops)) return false;
  const double rx = std::max(0.01, double(g.Radii.X)), ry = std::max(0.01, double(g.Radii.Y));
  const QPointF c(g.Center.X, g.Center.Y);
  // The focal point in the circle's space, before the ellipse squeeze below.
  const QPointF f = g.HasFocal ? QPointF(g.Focal.X, c.y() + (double(g.Focal.Y) - c.y()) * rx / ry) : c;
  QRadialGradient rg(c, rx, f);
  rg.setStops(stops);
  rg.setSpread(g.Spread == 1 ? QGradient::RepeatSpread
                             : (g.Spread == 2 ? QGradient::ReflectSpread : QGradient::PadSpread));
  rg.setInterpolationMode(MixOf(g));
  brush = QBrush(rg);
  if (rx != ry) {
    // An ellipse: the circle of radius rx squeezed vertically about the centre.
    brush.setTransform(QTransform::fromTranslate(-c.x(), -c.y()) * QTransform::fromScale(1, ry / rx) *
                       QTransform::fromTranslate(c.x(), c.y()));
  }
  return true;
}

template <class TLayer>
bool BrushOf(const TLayer& g, QBrush& brush) {
  if constexpr (std::is_same_v<TLayer, TOrlixLinearGradientLayer>) {
    return LinearBrush(g, brush);
  } else {
    return RadialBrush(g, brush);
  }
}

}  // namespace

void TOrlixQtCanvas::FillGradientBox(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                                     const QBrush& Brush) {
  if (Radii.IsRounded()) {
    QPainterPath path;
    AddRoundedRectFigure(path, Radii, X, Y, W, H);
    P()->fillPath(path, Brush);
  } else {
    P()->fillRect(SnapRect(X, Y, W, H), Brush);
  }
}

void TOrlixQtCanvas::FillLinearGradient(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                                        const TOrlixLinearGradientLayer* Gradient) {
  QBrush brush;
  if (!HasTarget() || Gradient == nullptr || !LinearBrush(*Gradient, brush)) return;
  FillGradientBox(X, Y, W, H, Radii, brush);
}

void TOrlixQtCanvas::FillRadialGradient(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                                        const TOrlixRadialGradientLayer* Gradient) {
  QBrush brush;
  if (!HasTarget() || Gradient == nullptr || !RadialBrush(*Gradient, brush)) return;
  FillGradientBox(X, Y, W, H, Radii, brush);
}

namespace {

// The colour of the conic wedge at turn t: stepwise interpolation between the points around t.
QColor ConicColorAt(const std::vector<TOrlixColorPoint>& pts, double t) {
  if (t > pts.back().Offset) return ToQColor(pts.back().Color);
  TOrlixWebColor c = pts.front().Color;
  for (size_t j = 0; j + 1 < pts.size(); ++j) {
    const double o0 = pts[j].Offset, o1 = pts[j + 1].Offset;
    if (!(o0 <= t && t <= o1)) continue;
    if (o1 - o0 <= 0.0001) {
      c = pts[j].Color;
    } else {
      const double f = (t - o0) / (o1 - o0);
      const TOrlixWebColor &a = pts[j].Color, &b = pts[j + 1].Color;
      auto mix = [f](uint8_t u, uint8_t v) {
        return static_cast<uint8_t>(std::clamp(RoundPixelHalfEven(u + f * (double(v) - u)), 0.0, 255.0));
      };
      c = TOrlixWebColor{mix(a.R, b.R), mix(a.G, b.G), mix(a.B, b.B), mix(a.A, b.A), 0};
    }
    break;
  }
  return ToQColor(c);
}

}  // namespace

void TOrlixQtCanvas::FillConicGradient(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                                       const TOrlixConicGradientLayer* Gradient) {
  if (!HasTarget() || Gradient == nullptr || Gradient->Stops.size() < 2) return;
  const double cx = Gradient->CenterX, cy = Gradient->CenterY;
  const double r = std::max(1.0, 1.5 * std::max({std::fabs(double(Y) + H - cy), std::fabs(double(Y) - cy),
                                                 std::fabs(double(X) + W - cx), std::fabs(double(X) - cx)}));
  SaveState();
  ClipRect(TOrlixPosition{X, Y, W, H}, Radii);
  P()->setRenderHint(QPainter::Antialiasing, false);  // neighbouring wedges leave no seams
  constexpr double pi = 3.1415927f;
  for (int i = 0; i < 360; ++i) {
    const QColor color = ConicColorAt(Gradient->Stops, i / 360.0);
    const double a0 = ((double(Gradient->FromAngle) - 90) + i) * pi / 180;
    const double a1 = ((double(Gradient->FromAngle) - 90) + i + 1) * pi / 180;
    QPainterPath wedge(QPointF(cx, cy));
    wedge.lineTo(cx + std::cos(a0) * r, cy + std::sin(a0) * r);
    wedge.lineTo(cx + std::cos(a1) * r, cy + std::sin(a1) * r);
    wedge.closeSubpath();
    P()->fillPath(wedge, color);
  }
  P()->setRenderHint(QPainter::Antialiasing, true);
  RestoreState();
}

template <class TLayer>
void TOrlixQtCanvas::FillPathWithGradient(const TLayer* Gradient, uint8_t FillRule) {
  if (!HasTarget() || Gradient == nullptr) return;
  FinishPath();
  path_.setFillRule(FillRule == frEvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
  QBrush brush;
  if (hasPath_ && BrushOf(*Gradient, brush)) {
    if (Gradient->HasTransform) {
      const TOrlixAffineMatrix& m = Gradient->Transform;
      brush.setTransform(brush.transform() * QTransform(m.A, m.B, m.C, m.D, m.E, m.F));
    }
    P()->fillPath(path_, brush);
  }
  ClearPath();
}

template <class TLayer>
void TOrlixQtCanvas::StrokePathWithGradient(const TLayer* Gradient, float Width) {
  if (!HasTarget() || Gradient == nullptr) return;
  FinishPath();
  QBrush brush;  // the layer's transform is not applied to strokes
  if (hasPath_ && Width > 0 && BrushOf(*Gradient, brush)) P()->strokePath(path_, PathPen(brush, Width));
  ClearPath();
}

void TOrlixQtCanvas::FillPathLinearGradient(const TOrlixLinearGradientLayer* Gradient, uint8_t FillRule) {
  FillPathWithGradient(Gradient, FillRule);
}

void TOrlixQtCanvas::FillPathRadialGradient(const TOrlixRadialGradientLayer* Gradient, uint8_t FillRule) {
  FillPathWithGradient(Gradient, FillRule);
}

void TOrlixQtCanvas::StrokePathLinearGradient(const TOrlixLinearGradientLayer* Gradient, float Width) {
  StrokePathWithGradient(Gradient, Width);
}

void TOrlixQtCanvas::StrokePathRadialGradient(const TOrlixRadialGradientLayer* Gradient, float Width) {
  StrokePathWithGradient(Gradient, Width);
}

// ---- CSS borders ----

namespace {

float UsedSideWidth(const TOrlixBorderSide& s) {
  if (s.Style == bsNone || s.Style == bsHidden || !(s.Width > 0)) return 0;
  return s.Width;
}

bool IsDotDash(const TOrlixBorderSide& s) { return s.Style == bsDotted || s.Style == bsDashed; }

bool SameColor(const TOrlixWebColor& a, const TOrlixWebColor& b) {
  return a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A;
}

// The pen of a dotted or dashed side whose pattern fits Length: whole dots or dashes only.
QPen BorderPen(const TOrlixBorderSide& side, double length) {
  const double w = side.Width;
  const bool dotted = side.Style == bsDotted;
  QPen pen(QBrush(ToQColor(side.Color)), w, Qt::SolidLine, dotted ? Qt::RoundCap : Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  if (length <= 0 || w <= 0) {
    pen.setDashPattern(dotted ? QVector<qreal>{0.001, 2} : QVector<qreal>{2, 2});
    return pen;
  }
  if (dotted) {
    const double n = std::max(1.0, RoundPixelHalfEven(length / (2 * w)));
    const double period = length / n;
    pen.setDashPattern({0.001, std::max(0.001, period / w - 0.001)});
  } else {
    const double n = std::max(1.0, RoundPixelHalfEven(length / (3 * w)));
    const double period = length / n;
    const double dash = 2 * period / 3 / w;
    pen.setDashPattern({std::max(0.001, dash), std::max(0.001, period / 3 / w)});
    pen.setDashOffset(dash / 2);  // the line begins halfway through a dash
  }
  return pen;
}

}  // namespace

QPainterPath TOrlixQtCanvas::BorderRing(const TOrlixBoxBorders& B, float X, float Y, float W, float H, float Outer,
                                        float Inner) const {
  QPainterPath ring;
  ring.setFillRule(Qt::OddEvenFill);
  const float l = UsedSideWidth(B.Left), t = UsedSideWidth(B.Top), r = UsedSideWidth(B.Right),
              b = UsedSideWidth(B.Bottom);
  if (!B.Radii.IsRounded() && Inner >= 0) {
    // A square ring is the union of its sides' trapezoids. As the difference of two rectangles
    // it would leave the outer and inner edges of a zero-width side on top of each other, which
    // the antialiased fill does not cancel: a hairline (or a whole pixel column) appears there.
    const double w[4] = {t, r, b, l};
    auto corner = [&](int k, double f) {
      const double x0 = X + f * l, y0 = Y + f * t, x1 = double(X) + W - f * r, y1 = double(Y) + H - f * b;
      return k == 0 ? QPointF(x0, y0) : k == 1 ? QPointF(x1, y0) : k == 2 ? QPointF(x1, y1) : QPointF(x0, y1);
    };
    if (!(W - Inner * (l + r) > 0 && H - Inner * (t + b) > 0)) {
      QPainterPath whole;
      whole.addPolygon(QPolygonF({corner(0, Outer), corner(1, Outer), corner(2, Outer), corner(3, Outer)}));
      whole.closeSubpath();
      return whole;
    }
    QPainterPath united;
    for (int i = 0; i < 4; ++i) {
      if (!(w[i] > 0)) continue;
      const int next = (i + 1) % 4;
      QPainterPath side;
      side.addPolygon(QPolygonF({corner(i, Outer), corner(next, Outer), corner(next, Inner), corner(i, Inner)}));
      side.closeSubpath();
      united = united.isEmpty() ? side : united.united(side);
    }
    return united;
  }
  for (float f : {Outer, Inner}) {
    if (f < 0) break;
    const float x = X + f * l, y = Y + f * t, w = W - f * (l + r), h = H - f * (t + b);
    if (!(w > 0 && h > 0)) continue;
    const TOrlixCornerRadii& o = B.Radii;
    TOrlixCornerRadii k;
    k.TopLeftX = std::max(0.0f, o.TopLeftX - f * l);
    k.TopLeftY = std::max(0.0f, o.TopLeftY - f * t);
    k.TopRightX = std::max(0.0f, o.TopRightX - f * r);
    k.TopRightY = std::max(0.0f, o.TopRightY - f * t);
    k.BottomRightX = std::max(0.0f, o.BottomRightX - f * r);
    k.BottomRightY = std::max(0.0f, o.BottomRightY - f * b);
    k.BottomLeftX = std::max(0.0f, o.BottomLeftX - f * l);
    k.BottomLeftY = std::max(0.0f, o.BottomLeftY - f * b);
    AddRoundedRectFigure(ring, k, x, y, w, h);
  }
  return ring;
}

void TOrlixQtCanvas::DrawBorderSideLine(const TOrlixBorderSide& Side, QPointF P0, QPointF P1) {
  const double length = std::fabs(P1.x() - P0.x()) + std::fabs(P1.y() - P0.y());
  QPainterPath line(P0);
  line.lineTo(P1);
  P()->strokePath(line, BorderPen(Side, length));
}

void TOrlixQtCanvas::DrawUniformBorder(const TOrlixBoxBorders& B, const TOrlixBorderSide& Side, float X, float Y,
                                       float W, float H) {
  const QColor color = ToQColor(Side.Color);
  if (Side.Style == bsDouble && Side.Width >= 3 && borderPass_ == 0) {
    P()->fillPath(BorderRing(B, X, Y, W, H, 0, 1.0f / 3), color);
    P()->fillPath(BorderRing(B, X, Y, W, H, 2.0f / 3, 1), color);
  } else if (borderPass_ == 1 || borderPass_ == 2) {
    P()->fillPath(BorderRing(B, X, Y, W, H, (borderPass_ - 1) / 2.0f, borderPass_ / 2.0f), color);
  } else {
    P()->fillPath(BorderRing(B, X, Y, W, H, 0, 1), color);
  }
}

void TOrlixQtCanvas::DrawBorders(const TOrlixBoxBorders& Borders, const TOrlixPosition& Rect, bool Root) {
  if (!HasTarget() || !Borders.HasWidth()) return;
  const TOrlixBorderSide* sides[4] = {&Borders.Top, &Borders.Right, &Borders.Bottom, &Borders.Left};
  // Groove and ridge are two passes of inset and outset halves.
  if (borderPass_ == 0 && std::any_of(sides, sides + 4, [](const TOrlixBorderSide* s) {
        return s->Style == bsGroove || s->Style == bsRidge;
      })) {
    for (int pass = 1; pass <= 2; ++pass) {
      TOrlixBoxBorders copy = Borders;
      for (TOrlixBorderSide* s : {&copy.Top, &copy.Right, &copy.Bottom, &copy.Left}) {
        if (s->Style == bsGroove)
          s->Style = pass == 1 ? bsInset : bsOutset;
        else if (s->Style == bsRidge)
          s->Style = pass == 1 ? bsOutset : bsInset;
      }
      borderPass_ = pass;
      try {
        DrawBorders(copy, Rect, Root);
      } catch (...) {
        borderPass_ = 0;
        throw;
      }
    }
    borderPass_ = 0;
    return;
  }
  TOrlixBoxBorders shaded = Borders;
  if (std::any_of(sides, sides + 4,
                  [](const TOrlixBorderSide* s) { return s->Style == bsInset || s->Style == bsOutset; }))
    shaded.ShadeInsetOutset();
  const TOrlixBoxBorders& B = shaded;
  const TOrlixBorderSide* side[4] = {&B.Top, &B.Right, &B.Bottom, &B.Left};
  const bool rounded = B.Radii.IsRounded();
  int first = -1;
  bool same = true, dotDash = false;
  for (int i = 0; i < 4; ++i) {
    if (!(UsedSideWidth(*side[i]) > 0)) continue;
    if (first < 0)
      first = i;
    else if (side[i]->Style != side[first]->Style || !SameColor(side[i]->Color, side[first]->Color))
      same = false;
    if (IsDotDash(*side[i])) dotDash = true;
  }
  if (first < 0) return;
  const float X = Rect.X, Y = Rect.Y, W = Rect.Width, H = Rect.Height;
  if (same && !dotDash) {
    DrawUniformBorder(B, *side[first], X, Y, W, H);
    return;
  }
  const double L = UsedSideWidth(B.Left), T = UsedSideWidth(B.Top), R = UsedSideWidth(B.Right),
               Bw = UsedSideWidth(B.Bottom);
  const QPointF O[4] = {{X, Y}, {double(X) + W, Y}, {double(X) + W, double(Y) + H}, {X, double(Y) + H}};
  const QPointF I[4] = {{X + L, Y + T}, {X + W - R, Y + T}, {X + W - R, Y + H - Bw}, {X + L, Y + H - Bw}};
  QPointF E[4];
  for (int k = 0; k < 4; ++k) {
    double f = 1;
    const double dx = std::fabs(I[k].x() - O[k].x()), dy = std::fabs(I[k].y() - O[k].y());
    if (dx > 0.001) f = std::max(1.0, (W / 2.0) / dx);
    if (dy > 0.001 && (f == 1 || (H / 2.0) / dy < f)) f = std::max(1.0, (H / 2.0) / dy);
    E[k] = O[k] + (I[k] - O[k]) * f;
  }
  QPainterPath centreRing;
  bool haveCentreRing = false;
  auto quad = [](QPointF a, QPointF b, QPointF c, QPointF d) {
    QPainterPath q(a);
    q.lineTo(b);
    q.lineTo(c);
    q.lineTo(d);
    q.closeSubpath();
    return q;
  };
  for (int i = 0; i < 4; ++i) {
    const TOrlixBorderSide& s = *side[i];
    if (!(UsedSideWidth(s) > 0)) continue;
    const int next = (i + 1) % 4;
    bool asRounded = rounded;
    if (!rounded) {
      QPointF p0 = (O[i] + I[i]) / 2, p1 = (O[next] + I[next]) / 2;
      if (s.Style == bsDotted) {
        DrawBorderSideLine(s, p0, p1);
        continue;
      }
      if (s.Style != bsDashed) {
        if (s.Style == bsDouble || borderPass_ != 0) {
          asRounded = true;
        } else {
          P()->fillPath(quad(O[i], O[next], I[next], I[i]), ToQColor(s.Color));
          continue;
        }
      } else {
        if (i == 0 || i == 2) {
          p0.setX(O[i].x());
          p1.setX(O[next].x());
        } else {
          p0.setY(O[i].y());
          p1.setY(O[next].y());
        }
        if (!same || s.Color.A != 255) {
          if (PushGeometryClip(quad(O[i], O[next], I[next], I[i]))) DrawBorderSideLine(s, p0, p1);
          PopLayerEntry();
        } else {
          DrawBorderSideLine(s, p0, p1);
        }
        continue;
      }
    }
    if (asRounded) {
      if (PushGeometryClip(quad(O[i], O[next], E[next], E[i]))) {
        if (IsDotDash(s)) {
          if (!haveCentreRing) {
            centreRing = BorderRing(B, X, Y, W, H, 0.5f, -1);
            haveCentreRing = true;
          }
          P()->strokePath(centreRing, BorderPen(s, 0));
        } else {
          DrawUniformBorder(B, s, X, Y, W, H);
        }
      }
      PopLayerEntry();
    }
  }
}

// ---- fonts and text ----

namespace {

void SetFontSize(QFont& font, double px) {
  if (px >= 1 && std::fabs(px - std::round(px)) < 1e-4) {
    font.setPixelSize(static_cast<int>(std::round(px)));
  } else if (px > 0) {
    font.setPointSizeF(px * 72.0 / 96.0);  // at the 96 dpi of our image targets
  }
}

// Characters that upper-casing changes, upper-cased one UTF-16 unit at a time (length kept).
QString UpperPerUnit(const QString& s) {
  QString u = s;
  for (QChar& c : u) {
    if (!c.isSurrogate()) c = c.toUpper();
  }
  return u;
}

// Runs of small-caps text: (text, small) in order; small runs are the upper-cased characters.
std::vector<std::pair<QString, bool>> SmallCapsRuns(const QString& w) {
  const QString u = UpperPerUnit(w);
  std::vector<std::pair<QString, bool>> runs;
  for (qsizetype i = 0; i < w.size(); ++i) {
    const bool small = w[i] != u[i];
    if (runs.empty() || runs.back().second != small) runs.emplace_back(QString(), small);
    runs.back().first += u[i];
  }
  return runs;
}

}  // namespace

namespace {

// The first generic family of a CSS family list as the system's alias name, with its style hint;
// empty when the list names none.
std::string FirstGenericFamily(const std::string& families, QFont::StyleHint& hint) {
  static const struct {
    const char* Css;
    const char* Alias;
    QFont::StyleHint Hint;
  } kGeneric[] = {
      {"serif", "serif", QFont::Serif},
      {"sans-serif", "sans-serif", QFont::SansSerif},
      {"monospace", "monospace", QFont::Monospace},
      {"cursive", "cursive", QFont::Cursive},
      {"fantasy", "fantasy", QFont::Fantasy},
      {"system-ui", "sans-serif", QFont::SansSerif},
  };
  size_t start = 0;
  while (start <= families.size()) {
    size_t comma = families.find(',', start);
    if (comma == std::string::npos) comma = families.size();
    std::string piece = families.substr(start, comma - start);
    const size_t a = piece.find_first_not_of(" \t\r\n\f\"'");
    const size_t b = piece.find_last_not_of(" \t\r\n\f\"'");
    piece = a == std::string::npos ? std::string() : piece.substr(a, b - a + 1);
    for (const auto& g : kGeneric) {
      if (SameTextAscii(piece, g.Css)) {
        hint = g.Hint;
        return g.Alias;
      }
    }
    start = comma + 1;
  }
  return {};
}

// Whether a family of that name is installed. Qt names a family that two foundries provide (the
// same faces as OpenType and as Type 1, say) "Family [foundry]", while a style sheet and fontconfig
// name it "Family"; Qt resolves the bare name to one of them.
bool FamilyInstalled(const QStringList& installed, const QString& name) {
  for (const QString& family : installed) {
    if (!family.startsWith(name, Qt::CaseInsensitive)) continue;
    if (family.size() == name.size()) return true;
    if (family.endsWith(u']') && QStringView(family).sliced(name.size()).startsWith(u" [")) return true;
  }
  return false;
}

}  // namespace

void TOrlixQtCanvas::StartFonts() {
  if (!startFonts_) return;
  const std::function<void()> start = std::move(startFonts_);
  startFonts_ = nullptr;
  start();
}

TOrlixFontHandle TOrlixQtCanvas::CreateFont(const TOrlixFontDescription& Desc, TOrlixFontMetrics& Metrics) {
  StartFonts();
  auto font = std::make_unique<TOrlixQtFont>();
  font->DecorationLine = Desc.DecorationLine;
  font->SmallCaps = Desc.Variant == 1;
  const int weight = std::clamp<int32_t>(Desc.Weight, 1, 950);
  const QStringList installed = QFontDatabase::families();
  const std::string family = ResolveFontFamily(
      Desc.Family, [&installed](const std::string& name) { return FamilyInstalled(installed, FromUtf8(name)); });
  QString qfamily = FromUtf8(family);
  QFont& f = font->Font;
  // The generic families map to Windows faces that a Linux system lacks; the resolution then
  // ends at its last resort, a sans face. Where the list names a generic family, the system's own
  // alias of that family (fontconfig resolves "serif", "monospace", ...) picks the right kind.
  QFont::StyleHint hint = QFont::AnyStyle;
  if (!FamilyInstalled(installed, qfamily)) {
    const std::string generic = FirstGenericFamily(Desc.Family, hint);
    if (!generic.empty()) qfamily = FromUtf8(generic);
  }
  f.setFamily(qfamily);
  f.setStyleHint(hint);
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setStyle(Desc.Style == 1 ? QFont::StyleItalic : QFont::StyleNormal);
  f.setStretch(QFont::Unstretched);
  f.setKerning(true);
  SetFontSize(f, Desc.Size);
  font->SmallFont = f;
  SetFontSize(font->SmallFont, Desc.Size * 0.8);
  TOrlixFontMetrics m{};
  const double size = Desc.Size;
  // Windows family names rarely exist here; the font system substitutes one, and the metrics
  // are those of the face actually used. Only without any real face are they estimated.
  if (!installed.contains(QFontInfo(f).family(), Qt::CaseInsensitive) || !(size > 0)) {
    m.Height = float(1.2 * size);
    m.Ascent = float(0.8 * size);
    m.Descent = m.Height - m.Ascent;
    m.XHeight = float(0.5 * size);
  } else {
    const QFontMetricsF fm(f, &MetricsDevice());
    m.Ascent = float(fm.ascent());
    m.Descent = float(fm.descent());
    m.Height = float(fm.leading() + fm.ascent() + fm.descent());
    m.XHeight = float(fm.xHeight());
  }
  m.FontSize = Desc.Size;
  m.ChWidth = float(0.6 * size);
  m.Measured = true;
  m.SetShifts();
  font->Metrics = m;
  Metrics = m;
  return font.release();
}

void TOrlixQtCanvas::DoDeleteFont(TOrlixFontHandle Font) { delete static_cast<TOrlixQtFont*>(Font); }

bool TOrlixQtCanvas::LoadFontFromMemory(const void* Data, uint32_t Size, uintptr_t& Handle) {
  Handle = 0;
  if (Data == nullptr || Size == 0 || Size > 0x7FFFFFFF) return false;
  StartFonts();
  const int id = QFontDatabase::addApplicationFontFromData(
      QByteArray(static_cast<const char*>(Data), static_cast<qsizetype>(Size)));
  if (id < 0) return false;
  Handle = static_cast<uintptr_t>(id) + 1;  // 0 means none
  return true;
}

void TOrlixQtCanvas::UnloadFont(uintptr_t Handle) {
  if (Handle != 0) QFontDatabase::removeApplicationFont(static_cast<int>(Handle - 1));
}

float TOrlixQtCanvas::MeasureText(const std::string& Text, TOrlixFontHandle Font) {
  if (Font == nullptr || Text.empty()) return 0;
  const auto& f = *static_cast<const TOrlixQtFont*>(Font);
  const QString w = FromUtf8(Text);
  if (!f.SmallCaps) return float(QFontMetricsF(f.Font, &MetricsDevice()).horizontalAdvance(w));
  const QFontMetricsF normal(f.Font, &MetricsDevice()), small(f.SmallFont, &MetricsDevice());
  double width = 0;
  for (const auto& [run, isSmall] : SmallCapsRuns(w)) width += (isSmall ? small : normal).horizontalAdvance(run);
  return float(width);
}

void TOrlixQtCanvas::DrawTextRuns(const QString& Text, const TOrlixQtFont& Font, QPointF Baseline,
                                  const QColor& Color) {
  QPainter* p = P();
  p->setPen(Color);
  if (!Font.SmallCaps) {
    p->setFont(Font.Font);
    p->drawText(Baseline, Text);
    return;
  }
  // Reduced runs keep the font's baseline.
  const QFontMetricsF normal(Font.Font, &MetricsDevice()), small(Font.SmallFont, &MetricsDevice());
  double x = Baseline.x();
  for (const auto& [run, isSmall] : SmallCapsRuns(Text)) {
    p->setFont(isSmall ? Font.SmallFont : Font.Font);
    p->drawText(QPointF(x, Baseline.y()), run);
    x += (isSmall ? small : normal).horizontalAdvance(run);
  }
}

void TOrlixQtCanvas::DrawText(const std::string& Text, TOrlixFontHandle Font, const TOrlixWebColor& Color, float X,
                              float Y, float, float) {
  if (Font == nullptr || !HasTarget() || Text.empty()) return;
  const auto& f = *static_cast<const TOrlixQtFont*>(Font);
  DrawTextRuns(FromUtf8(Text), f, QPointF(X, double(Y) + f.Metrics.Ascent), ToQColor(Color));
}

void TOrlixQtCanvas::DrawTextAtBaseline(const std::string& Text, TOrlixFontHandle Font, const TOrlixFontMetrics&,
                                        const TOrlixWebColor& Color, float X, float Y) {
  if (Font == nullptr || !HasTarget() || Text.empty()) return;
  const auto& f = *static_cast<const TOrlixQtFont*>(Font);
  P()->setPen(ToQColor(Color));
  P()->setFont(f.Font);  // small caps are not applied on this path
  P()->drawText(QPointF(X, Y), FromUtf8(Text));
}

void TOrlixQtCanvas::StrokeText(const std::string& Text, TOrlixFontHandle Font, const TOrlixFontMetrics&,
                                const TOrlixWebColor& Color, float Width, float X, float Y) {
  if (Font == nullptr || !HasTarget() || !(Width > 0) || Text.empty()) return;
  const auto& f = *static_cast<const TOrlixQtFont*>(Font);
  QPainterPath outline;
  outline.addText(QPointF(X, Y), f.Font, FromUtf8(Text));
  P()->strokePath(outline, QPen(QBrush(ToQColor(Color)), Width));
}

float TOrlixQtCanvas::PtToPx(float Pt) { return static_cast<float>(std::trunc(double(Pt) * 96 / 72)); }

// ---- images ----

const QImage* TOrlixQtCanvas::ImagePixels(TOrlixImageHandle Image) {
  if (Image == nullptr) return nullptr;
  const auto* img = static_cast<const TOrlixQtImage*>(Image);
  return img->Pixels.isNull() ? nullptr : &img->Pixels;
}

TOrlixImageHandle TOrlixQtCanvas::ImageFromReader(QImageReader& Reader) {
  Reader.setAllocationLimit(kReaderAllocationLimitMb);
  const QSize size = Reader.size();
  // Refused before any pixel is decoded when the header states a size; checked again after.
  if (size.isValid() && !AcceptableSize(size.width(), size.height())) return nullptr;
  QImage decoded;
  if (!Reader.read(&decoded) || decoded.isNull()) return nullptr;
  if (!AcceptableSize(decoded.width(), decoded.height())) return nullptr;
  auto img = std::make_unique<TOrlixQtImage>();
  img->Pixels = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (img->Pixels.isNull()) return nullptr;
  img->Width = static_cast<uint32_t>(img->Pixels.width());
  img->Height = static_cast<uint32_t>(img->Pixels.height());
  images_.push_back(img.get());
  return img.release();
}

TOrlixImageHandle TOrlixQtCanvas::LoadImage(const std::string& Path) {
  const QString path = FromUtf8(Path);
  if (QFileInfo(path).suffix().toLower() == "svg") {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) return nullptr;
    return LoadSvgImage(bytes.constData(), static_cast<int>(std::min<qsizetype>(bytes.size(), INT32_MAX)));
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw EOrlixCanvasFileError("Cannot open file \"" + Path + "\"");
  QByteArray bytes = file.readAll();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  if (IsPngTheToolkitMisreads(data, size_t(bytes.size()))) return LoadFirstFrame(data, size_t(bytes.size()));
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (TOrlixImageHandle img = ImageFromReader(reader)) return img;
  }
  if (bytes.size() < 12 || SniffImageKind(data, size_t(bytes.size())) != TOrlixImageFileKind::ikWebP) return nullptr;
  return LoadFirstFrame(data, size_t(bytes.size()));
}

TOrlixImageHandle TOrlixQtCanvas::LoadImageFromStream(std::istream* Stream) {
  if (Stream == nullptr) return nullptr;
  Stream->clear();
  Stream->seekg(0);
  std::string data{std::istreambuf_iterator<char>(*Stream), std::istreambuf_iterator<char>()};
  if (data.empty()) return nullptr;
  if (IsSvgText(data.substr(0, 4096)))
    return LoadSvgImage(data.data(), static_cast<int>(std::min<size_t>(data.size(), INT32_MAX)));
  const auto* raw = reinterpret_cast<const uint8_t*>(data.data());
  if (IsPngTheToolkitMisreads(raw, data.size())) return LoadFirstFrame(raw, data.size());
  QByteArray bytes = QByteArray::fromStdString(data);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  return ImageFromReader(reader);
}

// An SVG image keeps its drawing and is rendered at every DrawImage, at the size asked for. Its
// size is the picture's rounded intrinsic size; a picture without one (no absolute width and
// height) reports its view box's aspect ratio through GetImageFrameInfo.
TOrlixImageHandle TOrlixQtCanvas::LoadSvgImage(const void* Data, int Len) {
  if (Data == nullptr || Len <= 0) return nullptr;
  const auto* text = static_cast<const char*>(Data);
  if (!IsSvgData(text, Len)) return nullptr;
  auto renderer = std::make_unique<TOrlixSvgCanvasRenderer>(*this);
  float w = 0, h = 0;
  if (!renderer->LoadFromText(text, static_cast<size_t>(Len), w, h)) return nullptr;
  return AdoptSvgPicture(std::move(renderer), w, h);
}

TOrlixImageHandle TOrlixQtCanvas::AdoptSvgPicture(std::unique_ptr<TOrlixSvgCanvasRenderer> renderer, float w, float h) {
  if (!renderer || !renderer->IsLoaded()) return nullptr;
  int64_t iw = std::llround(std::clamp(w, 1.0f, 1e6f)), ih = std::llround(std::clamp(h, 1.0f, 1e6f));
  // The reported size keeps the picture's proportions within the pixel bound of every image.
  if (iw * ih > kOrlixMaxImagePixels) {
    const double f = std::sqrt(double(kOrlixMaxImagePixels) / (double(iw) * double(ih)));
    iw = std::max<int64_t>(1, int64_t(std::floor(double(iw) * f)));
    ih = std::max<int64_t>(1, int64_t(std::floor(double(ih) * f)));
  }
  auto img = std::make_unique<TOrlixQtImage>();
  img->Width = static_cast<uint32_t>(iw);
  img->Height = static_cast<uint32_t>(ih);
  img->NoIntrinsicSize = !renderer->HasIntrinsicSize();
  img->Ratio = renderer->AspectRatio();
  img->Svg = std::move(renderer);
  images_.push_back(img.get());
  return img.release();
}

TOrlixImageHandle TOrlixQtCanvas::CreateImageFromPixels(int W, int H, const uint8_t* Pixels, int Stride) {
  if (Pixels == nullptr || !AcceptableSize(W, H) || int64_t(Stride) < int64_t(W) * 4) return nullptr;
  auto img = std::make_unique<TOrlixQtImage>();
  img->Pixels = QImage(Pixels, W, H, Stride, QImage::Format_ARGB32_Premultiplied).copy();
  if (img->Pixels.isNull()) return nullptr;
  img->Width = static_cast<uint32_t>(W);
  img->Height = static_cast<uint32_t>(H);
  images_.push_back(img.get());
  return img.release();
}

TOrlixImageHandle TOrlixQtCanvas::CreateReducedImage(int W, int H, const uint8_t* Pixels, int Stride, int FullW,
                                                     int FullH) {
  if (!AcceptableSize(FullW, FullH) || FullW < W || FullH < H) return nullptr;
  TOrlixImageHandle image = CreateImageFromPixels(W, H, Pixels, Stride);
  if (auto* img = static_cast<TOrlixQtImage*>(image)) {
    img->Width = static_cast<uint32_t>(FullW);
    img->Height = static_cast<uint32_t>(FullH);
  }
  return image;
}

TOrlixImageHandle TOrlixQtCanvas::CreateDeferredImage(std::shared_ptr<const std::string> Bytes, int W, int H,
                                                      std::shared_ptr<TOrlixFrameBudget> Budget) {
  if (!Bytes || Bytes->empty() || !AcceptableSize(W, H)) return nullptr;
  auto img = std::make_unique<TOrlixQtImage>();
  img->Deferred = std::make_unique<TOrlixDeferredPicture>();
  img->Deferred->Bytes = std::move(Bytes);
  img->Deferred->Budget = std::move(Budget);
  img->Deferred->Width = W;
  img->Deferred->Height = H;
  img->Width = static_cast<uint32_t>(W);
  img->Height = static_cast<uint32_t>(H);
  deferred_.Register(img->Deferred.get());
  images_.push_back(img.get());
  return img.release();
}

QImage TOrlixQtCanvas::PixelsToDraw(TOrlixImageHandle Image, float W, float H) {
  if (Image == nullptr) return QImage();
  const auto* img = static_cast<const TOrlixQtImage*>(Image);
  if (!img->Deferred) return img->Pixels;
  // The box in device pixels, at least one; the copy shrinks the picture to fit it, never grows it.
  const QRectF d = transform_.mapRect(QRectF(0, 0, W, H));
  const int32_t w = int32_t(std::clamp(std::ceil(d.width()), 1.0, double(img->Width)));
  const int32_t h = int32_t(std::clamp(std::ceil(d.height()), 1.0, double(img->Height)));
  std::shared_ptr<const TOrlixRawAnimation> copy = deferred_.CopyFor(*img->Deferred, w, h);
  if (!copy || copy->Frames.empty()) return QImage();
  const uint8_t* pixels = copy->Frames[0].Pixels.data();
  const int width = copy->Width, height = copy->Height;
  // The image borrows the copy's pixels and holds the copy until its own last copy goes.
  return QImage(
      pixels, width, height, qsizetype(width) * 4, QImage::Format_ARGB32_Premultiplied,
      [](void* held) { delete static_cast<std::shared_ptr<const TOrlixRawAnimation>*>(held); },
      new std::shared_ptr<const TOrlixRawAnimation>(std::move(copy)));
}

void TOrlixQtCanvas::FreeImage(TOrlixImageHandle Image) {
  if (Image == nullptr) return;
  images_.erase(std::remove(images_.begin(), images_.end(), Image), images_.end());
  if (auto* img = static_cast<TOrlixQtImage*>(Image); img->Deferred) deferred_.Forget(img->Deferred.get());
  delete static_cast<TOrlixQtImage*>(Image);
}

void TOrlixQtCanvas::GetImageSize(TOrlixImageHandle Image, float& W, float& H) {
  W = H = 0;
  if (Image == nullptr) return;
  const auto* img = static_cast<const TOrlixQtImage*>(Image);
  W = float(img->Width);
  H = float(img->Height);
}

bool TOrlixQtCanvas::GetImageFrameInfo(TOrlixImageHandle Image, float& Ratio) {
  Ratio = 0;
  if (Image == nullptr) return false;
  const auto* img = static_cast<const TOrlixQtImage*>(Image);
  if (img->NoIntrinsicSize) Ratio = img->Ratio;
  return img->NoIntrinsicSize;
}

void TOrlixQtCanvas::DrawImage(TOrlixImageHandle Image, float X, float Y, float W, float H) {
  if (Image != nullptr && HasTarget()) {
    if (TOrlixSvgCanvasRenderer* svg = static_cast<TOrlixQtImage*>(Image)->Svg.get()) {
      svg->Draw(X, Y, W, H);
      return;
    }
  }
  if (Image == nullptr || !HasTarget()) return;
  const QImage px = PixelsToDraw(Image, W, H);
  if (px.isNull()) return;
  P()->drawImage(SnapImageRect(X, Y, W, H), px);
}

void TOrlixQtCanvas::DrawImageTiled(TOrlixImageHandle Image, float X, float Y, float TileW, float TileH, float ClipX,
                                    float ClipY, float ClipW, float ClipH) {
  if (Image == nullptr || !HasTarget()) return;
  if (static_cast<const TOrlixQtImage*>(Image)->Svg) {  // an SVG image tiles one tile at a time
    TOrlixCanvas::DrawImageTiled(Image, X, Y, TileW, TileH, ClipX, ClipY, ClipW, ClipH);
    return;
  }
  if (!(TileW > 0) || !(TileH > 0)) return;
  const QImage px = PixelsToDraw(Image, TileW, TileH);
  if (px.width() == 0 || px.height() == 0) return;
  // One fill with a repeating image brush covers every tile.
  QBrush brush(px);
  brush.setTransform(QTransform::fromScale(double(TileW) / px.width(), double(TileH) / px.height()) *
                     QTransform::fromTranslate(X, Y));
  P()->fillRect(SnapRect(ClipX, ClipY, ClipW, ClipH), brush);
}
