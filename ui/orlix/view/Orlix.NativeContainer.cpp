/*
 * Serves a page's requests for pictures, style sheets, fonts, media features and drawing, and
 * caches what it loads. A picture goes through FindImage: ResolveReference makes its key, the
 * caches are asked, ReadResource gets the bytes, DecodeImage decodes them at once or gives them to
 * a worker thread, and Remember files the result. A worker's result waits in Decoding until
 * CollectDecoded turns it into a canvas image on the view's thread. The picture caches share one
 * key, so code that drops a picture has to visit them together. Style sheets have a cache of their
 * own, and a loaded font is tied to its document until ReleaseDocumentFonts.
 */
#include "ui/orlix/view/Orlix.NativeContainer.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "ui/orlix/css/Orlix.Background.h"
#include "ui/orlix/css/Orlix.FontFace.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.DataUri.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Url.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/images/Orlix.ImageFile.h"
#include "ui/orlix/paint/Orlix.Canvas.Loaders.h"
#include "ui/orlix/paint/Orlix.PaintBackground.h"
#include "ui/orlix/paint/Orlix.PaintBorders.h"
#include "ui/orlix/paint/Orlix.WorkerJob.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"

// When set, this test alone answers OrlixIsSystemDark and the palette is not looked at.
std::function<bool()> TOrlixNativeContainer::SystemDarkTest;
// Put in front of an "@" reference in place of the '@': "@logo.png" is read from ":/res/logo.png",
// a path in Qt's resource system.
std::string TOrlixNativeContainer::ResourcePrefix = ":/res/";

// Goes by the brightness of the palette's window colour: a grey of 50 gives 0.196 and counts as
// dark, a grey of 240 gives 0.94 and counts as light. The palette needs a GUI application, so
// without one the answer is light.
bool OrlixIsSystemDark() {
  if (TOrlixNativeContainer::SystemDarkTest) return TOrlixNativeContainer::SystemDarkTest();
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
  const QColor c = QGuiApplication::palette().color(QPalette::Window);
  const double l = (0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue()) / 255.0;
  return l < 0.5;
}

namespace {

// A clock that never runs backwards, so a change of the system time cannot stretch or cut the wait
// before a failed load is tried again.
uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsPathDelimiter(char c) { return c == '/' || c == '\\'; }

int UrlHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

TOrlixNativeContainer::TOrlixNativeContainer(TOrlixCanvas& canvas) : Now(SteadyMs), Canvas(canvas) {
  ClientWidth = 1024;
  ClientHeight = 768;
}

// The frames are canvas images that have to be given back one by one before the maps let go of
// their handles, so the canvas must still be alive here. Retired animations go by force, even if a
// cursor still counts as using them. An animation's first frame is not in Images as well (see
// Remember), so it is not freed twice.
TOrlixNativeContainer::~TOrlixNativeContainer() {
  PurgeRetiredAnimations(true);
  for (auto& [key, animation] : Animations) FreeAnimation(animation.get());
  Animations.clear();
  for (auto& [key, image] : Images) Canvas.FreeImage(image);
  for (const TLoadedFont& font : LoadedFonts) Canvas.UnloadFont(font.Handle);
}

// ---- URL rules ----

std::string TOrlixNativeContainer::PercentDecodePath(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must be there and be hex, otherwise the '%' stays as text: "a%20b" becomes "a
    // b", while "100%" and "5%zz" are left alone.
    if (s[i] == '%' && i + 2 < s.size() && UrlHexValue(s[i + 1]) >= 0 && UrlHexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(UrlHexValue(s[i + 1]) * 16 + UrlHexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool TOrlixNativeContainer::IsHttpUrl(const std::string& s) {
  return s.size() > 7 && (StartsWith(s, "http://") || StartsWith(s, "https://"));
}

// One letter before the colon is a drive ("C:\page.html"), hence the minimum of two. A data: URI
// carries its own content and is not fetched.
bool TOrlixNativeContainer::HasFetchScheme(const std::string& url) {
  const TOrlixUrl u = ParseUrl(url);
  return u.Scheme.size() >= 2 && AsciiLowerCase(u.Scheme) != "data";
}

namespace {

// A scheme (a letter, then letters, digits, '+', '-', '.') directly followed by "://".
bool HasSchemeAndSlashes(const std::string& url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  size_t i = 1;
  while (i < url.size() && IsSchemeChar(url[i])) ++i;
  return url.compare(i, 3, "://") == 0;
}

}  // namespace

// Gives an absolute URL or a file path. Percent escapes are decoded only on the ways that end in a
// file path.
std::string TOrlixNativeContainer::ExpandUrl(const std::string& url, const std::string& base) const {
  if (HasSchemeAndSlashes(url)) return url;
  std::string b = base.empty() ? BaseUrl : base;
  // A web base comes before the path rules: with it "/a.png" means the root of the host, without
  // it the root of the disk.
  if (IsHttpUrl(b)) return ResolveUrl(ParseUrl(b), ParseUrl(url)).Url;
  // Has to come before the test for a single slash, which would take "//host/a.png" for a file
  // path.
  if (StartsWith(url, "//")) return "https:" + url;
  if (!url.empty() && (IsPathDelimiter(url[0]) || (url.size() > 1 && url[1] == ':'))) return PercentDecodePath(url);
  if (b.empty()) return PercentDecodePath(url);
  // A page's own path stands for its folder; anything else is taken as a folder.
  if (!IsPathDelimiter(b.back())) {
    // With an existing file "/docs/page.html" as base, "a%20b.png" becomes "/docs/a b.png". If
    // "/docs/new" is not a file, the same reference becomes "/docs/new/a b.png".
    const QFileInfo info(QString::fromStdString(b));
    if (info.isFile()) b = info.path().toStdString();
  }
  if (!IsPathDelimiter(b.back())) b += '/';
  return b + PercentDecodePath(url);
}

// Makes the key that the picture caches share. Names with '#' or '@' do not depend on the page's
// base, so they stay as they are.
std::string TOrlixNativeContainer::ResolveReference(const std::string& url, const std::string& base) const {
  if (url.size() >= 2 && (url[0] == '#' || url[0] == '@')) return url;
  // A long data: URI is keyed by its length and hash, so the caches do not hold copies of it.
  if (StartsWith(url, "data:")) {
    if (url.size() <= kMaxDataKeyLength) return url;
    // The longest key fits: 6 characters of prefix, up to 20 digits of length, a colon, 16 hex
    // digits and the closing null make 44. The data cannot be got back from such a key, which is
    // why ReadResource takes the original URL as well.
    char key[64];
    std::snprintf(key, sizeof key, "data:#%zu:%016llx", url.size(),
                  static_cast<unsigned long long>(std::hash<std::string>{}(url)));
    return key;
  }
  return ExpandUrl(url, base);
}

// ---- resources ----

bool TOrlixNativeContainer::ReadFileBytes(const std::string& path, std::string& bytes) {
  // Cleared first, so a failed read leaves no bytes of an earlier one behind.
  bytes.clear();
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return false;
  ++Stats.ResourceReads;
  const qint64 size = file.size();
  // An empty file counts as a failure. The test for zero or less comes before the cast, so a
  // negative size cannot turn into a huge one.
  if (size <= 0 || static_cast<uint64_t>(size) > kMaxResourceBytes) return false;
  const QByteArray data = file.read(size);
  if (data.size() != size) return false;
  bytes.assign(data.constData(), static_cast<size_t>(data.size()));
  return true;
}

// The original URL tells memory images, program resources and data: URIs apart; the resolved one
// serves fetches and files. On false, bytes is empty.
bool TOrlixNativeContainer::ReadResource(const std::string& url, const std::string& resolved, std::string& bytes) {
  bytes.clear();
  if (url.size() >= 2 && url[0] == '#') {
    auto it = PendingImages.find(url);
    if (it == PendingImages.end()) return false;
    // The bytes are moved out, so a memory image can be read only once; after that the decoded
    // picture in the caches stands for it. An SVG keeps a copy in svgReads_ for another read.
    bytes = std::move(it->second);
    PendingImages.erase(it);
    return !bytes.empty();
  }
  if (url.size() >= 2 && url[0] == '@') return ReadFileBytes(ResourcePrefix + url.substr(1), bytes);
  if (StartsWith(url, "data:") && url.size() > 5) {
    // The payload decodes to at most its own length; a URI over the bound is not decoded at all.
    if (url.size() > kMaxResourceBytes / 3 * 4 + 4096) return false;
    std::vector<uint8_t> data;
    // The bound above allows for base64, which spends four characters on three bytes. A payload
    // that is not base64 can pass it and still be up to a third over the limit, so the decoded
    // size is tested too.
    if (!DecodeDataUri(url, data) || data.size() > kMaxResourceBytes) return false;
    bytes.assign(data.begin(), data.end());
    return true;
  }
  if (HasFetchScheme(resolved)) {
    if (!FetchUrlHandler) return false;
    ++Stats.ResourceReads;
    std::string fetched;
    if (!FetchUrlHandler(resolved, fetched) || fetched.empty() || fetched.size() > kMaxResourceBytes) return false;
    bytes = std::move(fetched);
    return true;
  }
  return ReadFileBytes(resolved, bytes);
}

// Gives the frames back to the canvas and empties the list, so no dead handles stay in the object.
// The object itself remains with its owner.
void TOrlixNativeContainer::FreeAnimation(TOrlixAnimatedImage* animation) {
  if (animation == nullptr) return;
  for (int32_t i = 0; i < animation->FrameCount(); ++i) Canvas.FreeImage(animation->GetFrame(i).Image);
  animation->ClearFrames();
}

namespace {

// An SVG image's picture, read for the canvas with the documents' language (reading draws
// nothing); null when the bytes hold no picture.
std::unique_ptr<TOrlixSvgCanvasRenderer> ReadSvgPicture(TOrlixCanvas& canvas, const std::string& bytes,
                                                        const std::string& language, float& w, float& h) {
  if (!IsSvgData(bytes.data(), int64_t(bytes.size()))) return nullptr;
  auto picture = std::make_unique<TOrlixSvgCanvasRenderer>(canvas);
  picture->SetLanguage(language);
  if (!picture->LoadFromText(bytes.data(), bytes.size(), w, h)) return nullptr;
  return picture;
}

}  // namespace

// One picture read or animation decoded by a worker thread (see TOrlixWorkerJob for who may touch
// what, and when).
struct TOrlixNativeContainer::TDecodeJob : TOrlixWorkerJob {
  explicit TDecodeJob(TOrlixCanvas& canvas) : Canvas(canvas) {}

  TOrlixCanvas& Canvas;
  // The job's own copy, so the caller's string may go away while the worker reads.
  std::string Bytes;
  bool Svg = false;
  // The view's language when the job began; IsStale compares it with the language of the moment.
  std::string Language;
  std::shared_ptr<TOrlixFrameBudget> Budget;  // the page's, shared while the worker runs
  // False after the worker has ended means that the engine's own decoders refused the bytes;
  // FinishDecode then tries the toolkit's readers on anything but an SVG.
  bool Decoded = false;
  TOrlixRawAnimation Raw;
  std::unique_ptr<TOrlixSvgCanvasRenderer> Picture;
  float Width = 0, Height = 0;

 protected:
  // An SVG picture is read into a renderer for the canvas (reading draws nothing), an animation
  // decoded into premultiplied frames.
  void Work() override {
    if (Svg) {
      Picture = ReadSvgPicture(Canvas, Bytes, Language, Width, Height);
      Decoded = Picture != nullptr;
    } else {
      Decoded = DecodeImagePremultiplied(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size(), Raw, Budget);
    }
  }
};

// Null has two meanings: the picture failed, or a worker has it and Decoding holds its key.
// Callers must look in Decoding before they hand a null to Remember, or a picture under way would
// be noted as a failure.
TOrlixImageHandle TOrlixNativeContainer::DecodeImage(const std::string& bytes, const std::string& key) {
  if (bytes.empty()) return nullptr;
  ++Stats.Decodes;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const TOrlixImageFileKind kind = SniffImageKind(data, bytes.size());
  try {
    // A negative DecodeWaitMs keeps all decoding on this thread, zero hands it over without
    // waiting, and a positive value waits that long first. Without a key the job could not be
    // found again, so the work is done here.
    const bool aside = DecodeWaitMs >= 0 && !key.empty();
    if (kind == TOrlixImageFileKind::ikSvg) {
      if (aside) return DecodeAside(bytes, true, key);
      float w = 0, h = 0;
      std::unique_ptr<TOrlixSvgCanvasRenderer> picture = ReadSvgPicture(Canvas, bytes, Language, w, h);
      if (!picture) return nullptr;
      NoteSvgRead(key, Language, bytes);
      return Canvas.AdoptSvgPicture(std::move(picture), w, h);
    }
    if (IsOwnImageFile(data, bytes.size())) {
      if (aside) return DecodeAside(bytes, false, key);
      TOrlixRawAnimation raw;
      // A refusal falls through to the toolkit's readers below.
      if (DecodeImagePremultiplied(data, bytes.size(), raw, frameBudget_)) return AdoptAnimation(raw, key, bytes);
    }
    return DecodeStill(bytes);
  } catch (const std::exception&) {
    // A damaged image is no image; the page shows without it.
  }
  return nullptr;
}

// The toolkit's readers take the other kinds and what the engine's own decoders refused.
TOrlixImageHandle TOrlixNativeContainer::DecodeStill(const std::string& bytes) {
  std::istringstream stream(bytes);
  return Canvas.LoadImageFromStream(&stream);
}

TOrlixImageHandle TOrlixNativeContainer::AdoptAnimation(TOrlixRawAnimation& raw, const std::string& key,
                                                        const std::string& bytes) {
  // No frames were kept for this one: the canvas gets a copy of the file's bytes and the full size
  // instead.
  if (raw.Deferred)
    return Canvas.CreateDeferredImage(std::make_shared<const std::string>(bytes), raw.FullWidth, raw.FullHeight,
                                      frameBudget_);
  std::unique_ptr<TOrlixAnimatedImage> animation(Canvas.MakeAnimatedImage(raw));
  if (!animation || animation->FrameCount() == 0) return nullptr;
  TOrlixImageHandle first = animation->GetFrame(0).Image;
  // Here the animation goes on owning its first frame, and the caller only borrows the handle.
  // Without a key nobody could find the animation again, so just its first frame is kept, as a
  // still image.
  if (animation->FrameCount() > 1 && !key.empty()) {
    Animations[key] = std::move(animation);
    return first;
  }
  // One frame: its image lives on as a still image, still counted in the page's frame budget.
  for (int32_t i = 1; i < animation->FrameCount(); ++i) Canvas.FreeImage(animation->GetFrame(i).Image);
  // The charge is held under the image's key until RemoveImage or ReleaseUrlImages drops the
  // image, so the budget goes on counting it for as long.
  if (!key.empty()) stillCharges_[key] = animation->TakeCharge();
  animation->ClearFrames();
  return first;
}

TOrlixImageHandle TOrlixNativeContainer::DecodeAside(const std::string& bytes, bool svg, const std::string& key) {
  auto job = std::make_shared<TDecodeJob>(Canvas);
  job->Bytes = bytes;
  job->Svg = svg;
  job->Language = Language;
  job->Budget = frameBudget_;
  if (!TOrlixWorkerJob::Start(job)) job->Run();  // no thread to be had: the work is done here
  // The short wait lets a small picture be there for the layout that asked for it: with a wait of
  // 20 ms, one that takes 5 ms is returned at once. With a wait of zero even a finished job goes
  // into Decoding and is picked up by CollectDecoded.
  if (DecodeWaitMs > 0 && job->WaitDone(std::chrono::milliseconds(DecodeWaitMs))) return FinishDecode(*job, key);
  Decoding[key] = job;
  return nullptr;
}

// After the worker has ended: its picture or frames become canvas images here, on the view's
// thread. What the engine's own decoders refused may still be read by the toolkit's readers (a
// GIF that only the platform codecs read).
TOrlixImageHandle TOrlixNativeContainer::FinishDecode(TDecodeJob& job, const std::string& key) {
  // A bad SVG ends here and is not offered to the toolkit's readers. An exception from this method
  // is caught by CollectDecoded, or by DecodeImage when the short wait was enough.
  if (job.Svg) {
    if (!job.Picture) return nullptr;
    NoteSvgRead(key, job.Language, job.Bytes);
    return Canvas.AdoptSvgPicture(std::move(job.Picture), job.Width, job.Height);
  }
  // What the page's budget decided (frames, a reduced copy, or nothing kept) stands: the toolkit's
  // readers would decode the whole picture past the budget.
  if (job.Decoded) return AdoptAnimation(job.Raw, key, job.Bytes);
  return DecodeStill(job.Bytes);
}

// Files every decode that has ended and leaves the others for a later call. True means that at
// least one result came in, a failure included, so the sizes a layout was built on may have
// changed.
bool TOrlixNativeContainer::CollectDecoded() {
  bool any = false;
  for (auto it = Decoding.begin(); it != Decoding.end();) {
    // A copy of the pointer, which keeps the job alive once its entry is erased; the key is copied
    // below for the same reason.
    const std::shared_ptr<TDecodeJob> job = it->second;
    if (!job->Done()) {
      ++it;
      continue;
    }
    const std::string key = it->first;
    it = Decoding.erase(it);
    const uint64_t now = Now ? Now() : SteadyMs();
    if (IsStale(*job)) {
      // Read for a language the view has left: read again for its own (the new read, erased
      // above, sorts before it, so this pass does not meet it again).
      TOrlixImageHandle image = DecodeImage(job->Bytes, key);
      // The new read went to a worker, so there is neither a picture nor a failure to file yet.
      if (Decoding.find(key) != Decoding.end()) continue;
      Remember(key, image, now);
      any = true;
      continue;
    }
    TOrlixImageHandle image = nullptr;
    try {
      image = FinishDecode(*job, key);
    } catch (const std::exception&) {
      // A damaged image is no image, as when it is decoded at once.
    }
    Remember(key, image, now);
    any = true;
  }
  return any;
}

bool TOrlixNativeContainer::IsStale(const TDecodeJob& job) const { return job.Svg && job.Language != Language; }

void TOrlixNativeContainer::NoteSvgRead(const std::string& key, const std::string& language, const std::string& bytes) {
  if (key.empty()) return;
  // A memory image's bytes are taken when it is read: its picture keeps them for a read again.
  svgReads_[key] = TSvgRead{language, key[0] == '#' ? bytes : std::string()};
}

// Makes a picture read for another language look as if it had never been loaded, so FindImage goes
// on to read it. Handles to the old picture are dead after this.
void TOrlixNativeContainer::ForgetSvgOfOtherLanguage(const std::string& key) {
  auto read = svgReads_.find(key);
  if (read == svgReads_.end() || read->second.Language == Language) return;
  auto image = Images.find(key);
  if (image != Images.end()) {
    Canvas.FreeImage(image->second);
    Images.erase(image);
  }
  FailedLoads.erase(key);
  // ReadResource took these bytes at the first read; put back, "#logo" can be read a second time.
  // This must happen before the entry that holds them is erased.
  if (key[0] == '#') PendingImages[key] = std::move(read->second.Bytes);
  svgReads_.erase(read);
}

// A failure is kept with its time, which holds off new attempts for kFailedLoadRetryMs; a success
// wipes it.
void TOrlixNativeContainer::Remember(const std::string& key, TOrlixImageHandle image, uint64_t now) {
  if (!image) {
    FailedLoads[key] = now;
    return;
  }
  FailedLoads.erase(key);
  // An animation already owns this handle as its first frame. In Images as well, it would be freed
  // twice.
  if (Animations.find(key) == Animations.end()) Images[key] = image;
}

// The handle belongs to the caches and must not be freed by the caller. Null means no picture, a
// recent failure or a decode under way; for the last, ask again after CollectDecoded.
TOrlixImageHandle TOrlixNativeContainer::FindImage(const std::string& url, const std::string& baseUrl) {
  if (url.empty()) return nullptr;
  const std::string key = ResolveReference(url, baseUrl);
  // An SVG picture shows the children of the view's language: one read for another is read again.
  ForgetSvgOfOtherLanguage(key);
  auto anim = Animations.find(key);
  if (anim != Animations.end() && anim->second->FrameCount() > 0) return anim->second->GetFrame(0).Image;
  auto found = Images.find(key);
  if (found != Images.end()) return found->second;
  const uint64_t now = Now ? Now() : SteadyMs();
  std::string bytes;
  auto decoding = Decoding.find(key);
  if (decoding != Decoding.end()) {
    // A job for the right language is left to finish rather than started twice.
    if (!IsStale(*decoding->second)) return nullptr;
    bytes = decoding->second->Bytes;  // a copy: the worker may still be reading them
    // Dropping the entry also keeps the outdated result from being filed under this key later.
    Decoding.erase(decoding);
  } else {
    auto failed = FailedLoads.find(key);
    // Without this pause, each layout or paint that meets a missing picture would read or fetch it
    // again.
    if (failed != FailedLoads.end() && now - failed->second < kFailedLoadRetryMs) return nullptr;
    ++Stats.ImageAttempts;
    // A failed read goes on with no bytes: DecodeImage returns null for them and Remember notes
    // the failure.
    if (!ReadResource(url, key, bytes)) bytes.clear();
  }
  TOrlixImageHandle image = DecodeImage(bytes, key);
  if (Decoding.find(key) == Decoding.end()) Remember(key, image, now);
  return image;
}

void TOrlixNativeContainer::LoadImage(const std::string& url, const std::string& baseUrl, bool) {
  FindImage(url, baseUrl);
}

// The size stays 0 by 0 while a worker still has the picture, so a layout made from it has to be
// repeated once the decode is in.
void TOrlixNativeContainer::GetImageSize(const std::string& url, const std::string& baseUrl, TOrlixSize& size) {
  size = TOrlixSize{};
  if (TOrlixImageHandle image = FindImage(url, baseUrl)) Canvas.GetImageSize(image, size.Width, size.Height);
}

void TOrlixNativeContainer::GetImageInfo(const std::string& url, const std::string& baseUrl, TOrlixSize& size,
                                         bool& ratioOnly) {
  size = TOrlixSize{};
  ratioOnly = false;
  TOrlixImageHandle image = FindImage(url, baseUrl);
  if (image == nullptr) return;
  Canvas.GetImageSize(image, size.Width, size.Height);
  float ratio = 0;
  ratioOnly = Canvas.GetImageFrameInfo(image, ratio);
}

TOrlixAnimatedImage* TOrlixNativeContainer::GetAnimatedImage(const std::string& url, const std::string& baseUrl) {
  if (url.empty()) return nullptr;
  // Called only to load the picture; whether it moves shows in Animations. Stills and decodes
  // under way give null.
  FindImage(url, baseUrl);
  auto it = Animations.find(ResolveReference(url, baseUrl));
  return it == Animations.end() ? nullptr : it->second.get();
}

TOrlixAnimationCursor* TOrlixNativeContainer::StartAnimation(TOrlixElement* element, TOrlixAnimatedImage* image) {
  return image && StartAnimationHandler ? StartAnimationHandler(element, image) : nullptr;
}

void TOrlixNativeContainer::StopAnimation(TOrlixAnimationCursor* cursor) {
  if (cursor && StopAnimationHandler) StopAnimationHandler(cursor);
}

// Cursors may still point at the animation. One in use moves to the retired list and is freed by a
// later purge; without the IsAnimationInUse callback none counts as in use.
void TOrlixNativeContainer::RemoveAnimated(const std::string& key) {
  auto it = Animations.find(key);
  if (it == Animations.end()) return;
  if (IsAnimationInUse && IsAnimationInUse(it->second.get())) {
    RetiredAnimations.push_back(std::move(it->second));
  } else {
    FreeAnimation(it->second.get());
  }
  Animations.erase(it);
}

void TOrlixNativeContainer::PurgeRetiredAnimations(bool force) {
  // Runs backwards, so erasing an entry does not shift those still to be visited.
  for (size_t i = RetiredAnimations.size(); i-- > 0;) {
    TOrlixAnimatedImage* animation = RetiredAnimations[i].get();
    if (!force && IsAnimationInUse && IsAnimationInUse(animation)) continue;
    FreeAnimation(animation);
    RetiredAnimations.erase(RetiredAnimations.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Replaces what the name stood for, a decode under way included. Bytes over the limit still remove
// the old image but register nothing.
void TOrlixNativeContainer::AddImage(const std::string& name, const std::string& bytes) {
  RemoveImage(name);
  if (bytes.size() > kMaxResourceBytes) return;
  PendingImages["#" + name] = bytes;
  // A page may have asked for the name before it was registered; without this it would wait out
  // the retry pause.
  FailedLoads.clear();
}

void TOrlixNativeContainer::RemoveImage(const std::string& name) {
  const std::string key = "#" + name;
  PurgeRetiredAnimations(false);
  RemoveAnimated(key);
  auto it = Images.find(key);
  if (it != Images.end()) {
    Canvas.FreeImage(it->second);
    Images.erase(it);
  }
  PendingImages.erase(key);
  stillCharges_.erase(key);
  Decoding.erase(key);
  svgReads_.erase(key);
}

// Drops pictures that can be read again from their URL or resource. Those under '#' stay, because
// the program handed over their bytes and ReadResource has already given them away.
void TOrlixNativeContainer::ReleaseUrlImages() {
  for (auto it = Images.begin(); it != Images.end();) {
    if (!it->first.empty() && it->first[0] == '#') {
      ++it;
      continue;
    }
    Canvas.FreeImage(it->second);
    stillCharges_.erase(it->first);
    it = Images.erase(it);
  }
  // Keys are gathered first because RemoveAnimated erases from the very map this loop walks.
  std::vector<std::string> keys;
  for (const auto& [key, animation] : Animations) {
    if (key.empty() || key[0] != '#') keys.push_back(key);
  }
  for (const std::string& key : keys) RemoveAnimated(key);
  PurgeRetiredAnimations(false);
  // Decodes still under way end on their own; their frames go with them.
  for (auto it = Decoding.begin(); it != Decoding.end();) it = it->first[0] == '#' ? std::next(it) : Decoding.erase(it);
  for (auto it = svgReads_.begin(); it != svgReads_.end();)
    it = it->first[0] == '#' ? std::next(it) : svgReads_.erase(it);
}

// ---- style sheets ----

namespace {

// Returns the next place that is neither blank nor comment, or the end of the text when a comment
// is not closed.
size_t SkipBlanksAndComments(const std::string& s, size_t i) {
  for (;;) {
    while (i < s.size() && CssWhiteSpace.find(s[i]) != std::string_view::npos) ++i;
    if (s.compare(i, 2, "/*") != 0) return i;
    const size_t end = s.find("*/", i + 2);
    if (end == std::string::npos) return s.size();
    i = end + 2;
  }
}

// Only the text is lowered, so word must be given in lower case.
bool NextWordIs(const std::string& s, size_t i, const char* word) {
  const size_t n = std::strlen(word);
  return i + n <= s.size() && AsciiLowerCase(s.substr(i, n)) == word;
}

// A quoted string or url(...) at i; the URL and the position after it. False when neither.
bool ReadImportUrl(const std::string& s, size_t& i, std::string& url) {
  if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
    const size_t end = s.find(s[i], i + 1);
    if (end == std::string::npos) return false;
    url = s.substr(i + 1, end - i - 1);
    i = end + 1;
    return true;
  }
  if (!NextWordIs(s, i, "url(")) return false;
  const size_t end = s.find(')', i + 4);
  if (end == std::string::npos) return false;
  url = UnquoteCssString(TrimChars(s.substr(i + 4, end - i - 4), CssWhiteSpace));
  i = end + 1;
  return true;
}

}  // namespace

// Every leading @import rule of a sheet (after an optional @charset), in order.
std::vector<TOrlixCssImport> OrlixLeadingImports(const std::string& css) {
  std::vector<TOrlixCssImport> imports;
  size_t i = SkipBlanksAndComments(css, 0);
  if (NextWordIs(css, i, "@charset")) {
    const size_t end = css.find(';', i);
    if (end == std::string::npos) return imports;
    i = SkipBlanksAndComments(css, end + 1);
  }
  while (NextWordIs(css, i, "@import")) {
    i = SkipBlanksAndComments(css, i + 7);
    std::string url;
    // On success i stands behind the URL and the rest up to the ';' is the media text: @import
    // "a.css" print; gives "a.css" and "print". A rule with an unreadable URL is passed over and
    // the next one is tried.
    const bool ok = ReadImportUrl(css, i, url);
    const size_t end = css.find(';', i);
    if (end == std::string::npos) break;
    if (ok && !url.empty()) imports.push_back({url, TrimChars(css.substr(i, end - i), CssWhiteSpace)});
    i = SkipBlanksAndComments(css, end + 1);
  }
  return imports;
}

// On entry baseUrl is what url is relative to; on success it becomes the folder of the sheet, from
// which the sheet's own references count. On failure text is empty and baseUrl is unchanged.
// Failures are not cached, so they are tried again.
void TOrlixNativeContainer::ImportOne(std::string& text, const std::string& url, std::string& baseUrl) {
  text.clear();
  const std::string u = ExpandUrl(url, baseUrl);
  auto cached = CssCache.find(u);
  if (cached != CssCache.end()) {
    text = cached->second.Text;
    baseUrl = cached->second.BaseUrl;
    return;
  }
  std::string bytes;
  std::string base;
  if (HasFetchScheme(u)) {
    if (!FetchUrlHandler) return;
    ++Stats.CssReads;
    if (!FetchUrlHandler(u, bytes) || bytes.empty() || bytes.size() > kMaxResourceBytes) return;
    const TOrlixUrl parsed = ParseUrl(u);
    base = MakeUrl(parsed.Scheme, parsed.Authority, UrlPathDirectory(parsed.Path), "", "").Url;
  } else {
    ++Stats.CssReads;
    if (!ReadFileBytes(u, bytes)) return;
    const size_t slash = u.find_last_of("/\\");
    base = slash == std::string::npos ? std::string() : u.substr(0, slash + 1);
  }
  text = std::move(bytes);
  baseUrl = base;
  // The base is stored beside the text, so a sheet from the cache resolves its references just as
  // at the first read.
  CssCache[u] = {text, base};
}

void TOrlixNativeContainer::ImportCss(std::string& text, const std::string& url, std::string& baseUrl) {
  ImportOne(text, url, baseUrl);
}

void TOrlixNativeContainer::CollectImports(const std::string& text, const std::string& baseUrl,
                                           std::vector<TOrlixCssText>& out) {
  std::vector<std::string> reading;
  CollectNested(text, baseUrl, 0, reading, out);
}

// Each sheet is added after the sheets it imports, so its own rules come later in the cascade. If
// the text imports B and B imports C, out receives C, then B.
void TOrlixNativeContainer::CollectNested(const std::string& text, const std::string& baseUrl, int depth,
                                          std::vector<std::string>& reading, std::vector<TOrlixCssText>& out) {
  if (depth >= kMaxImportDepth) return;
  for (const TOrlixCssImport& import : OrlixLeadingImports(text)) {
    const std::string key = ExpandUrl(import.Url, baseUrl);
    // The list holds just the chain being read at the moment: a sheet that imports itself is
    // stopped, while one imported by two neighbours is added for both.
    if (std::find(reading.begin(), reading.end(), key) != reading.end()) continue;  // a loop
    std::string sheet, sheetBase = baseUrl;
    ImportOne(sheet, import.Url, sheetBase);
    if (sheet.empty()) continue;
    reading.push_back(key);
    CollectNested(sheet, sheetBase, depth + 1, reading, out);
    reading.pop_back();
    out.push_back({sheet, sheetBase, import.Media});
  }
}

// ---- fonts ----

namespace {

bool SameFamily(const std::string& a, const std::string& b) {
  return a.size() == b.size() && AsciiLowerCase(a) == AsciiLowerCase(b);
}

}  // namespace

// Takes the first source that can be read and loaded; one without a format is tried as well.
// LoadFailed is set only when no source worked, and it keeps ResolveFontFamilies from choosing
// this entry again.
bool TOrlixNativeContainer::LoadFontFace(TOrlixFontFaceEntry& entry, const TOrlixDocument* document) {
  for (const TOrlixFontFaceSrc& src : entry.Sources) {
    if (!src.Format.empty() && src.Format != "truetype" && src.Format != "opentype" && src.Format != "woff" &&
        src.Format != "woff2")
      continue;
    ++Stats.FontLoads;
    const std::string url = src.Url;
    const std::string resolved = ResolveReference(url, entry.BaseUrl);
    std::string bytes;
    if (!ReadResource(url, resolved, bytes) || bytes.empty()) continue;
    uintptr_t handle = 0;
    if (!Canvas.LoadFontFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), handle)) continue;
    LoadedFonts.push_back({document, handle});
    entry.Loaded = true;
    entry.FontHandle = reinterpret_cast<void*>(handle);
    // The toolkit knows the font by the name inside the file, not by the one the page gave it. An
    // entry whose file yields no name is passed over later.
    entry.LoadedFamily = ReadFontFamilyName(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
  }
  entry.LoadFailed = true;
  return false;
}

// Swaps family names that the page defines for the names inside their font files and keeps the
// others in order: with a file named "Foo Sans" for Face, the list Face, serif becomes "Foo Sans",
// serif. The flag used is only ever set to true, so the caller must start it at false.
std::string TOrlixNativeContainer::ResolveFontFamilies(const std::string& families, int32_t weight, uint8_t style,
                                                       TOrlixDocument* document, bool& used) {
  auto& entries = document->GetFontFaces().Entries;
  std::string joined;
  size_t start = 0;
  while (start <= families.size()) {
    size_t comma = families.find(',', start);
    if (comma == std::string::npos) comma = families.size();
    std::string name = TrimChars(families.substr(start, comma - start), CssWhiteSpace);
    start = comma + 1;
    if (name.size() > 1 && (name[0] == '\'' || name[0] == '"')) name = name.substr(1, name.size() - 2);
    if (name.empty()) continue;
    TOrlixFontFaceEntry* chosen = nullptr;
    // Each turn picks the best entry and loads it if needed, then chooses again. A failed or
    // nameless entry is out of the next choice, so the loop ends with a usable font or none.
    for (;;) {
      chosen = nullptr;
      int64_t best = 0;
      for (auto& e : entries) {
        if (!SameFamily(e->Family, name) || e->LoadFailed || (e->Loaded && e->LoadedFamily.empty())) continue;
        // Style outweighs weight: for a normal 400, a normal 700 costs 300 and an italic 400 costs
        // 10000. On equal cost the entry listed first stays.
        const int64_t penalty = std::abs(int64_t(e->Weight) - weight) + (e->Style != style ? 10000 : 0);
        if (!chosen || penalty < best) {
          chosen = e.get();
          best = penalty;
        }
      }
      if (!chosen || chosen->Loaded) break;
      LoadFontFace(*chosen, document);
    }
    std::string use = name;
    if (chosen) {
      use = chosen->LoadedFamily;
      used = true;
    }
    if (use.find(' ') != std::string::npos) use = "\"" + use + "\"";
    if (!joined.empty()) joined += ", ";
    joined += use;
    if (comma == families.size()) break;
  }
  return joined;
}

TOrlixFontObject* TOrlixNativeContainer::CreateFont(const TOrlixFontDescription& description, TOrlixDocument* document,
                                                    TOrlixFontMetrics& metrics) {
  if (document == nullptr || document->GetFontFaces().Entries.empty()) return Canvas.CreateFont(description, metrics);
  bool used = false;
  const std::string families =
      ResolveFontFamilies(description.Family, description.Weight, description.Style, document, used);
  // With none of the page's own fonts chosen, the description goes to the canvas untouched.
  if (!used) return Canvas.CreateFont(description, metrics);
  TOrlixFontDescription desc = description;
  desc.Family = families;
  return Canvas.CreateFont(desc, metrics);
}

// The document serves only as an address to compare and is not read.
void TOrlixNativeContainer::ReleaseDocumentFonts(const TOrlixDocument* document) {
  for (auto it = LoadedFonts.begin(); it != LoadedFonts.end();) {
    if (it->Document != document) {
      ++it;
      continue;
    }
    Canvas.UnloadFont(it->Handle);
    it = LoadedFonts.erase(it);
  }
}

// ---- page facts ----

void TOrlixNativeContainer::GetMediaFeatures(TOrlixMediaFeatures& features) const {
  // The base class fills in its values first; the two set below replace its answers.
  TOrlixContainer::GetMediaFeatures(features);
  features.MediaType = MediaType;
  features.PrefersDark = PrefersDark();
}

void TOrlixNativeContainer::OnAnchorClick(const std::string& url, TOrlixElement* element) {
  if (AnchorClickHandler) AnchorClickHandler(element, url);
}

bool TOrlixNativeContainer::OnElementClick(TOrlixElement* element) {
  return ElementClickHandler ? ElementClickHandler(element) : false;
}

// Works on UTF-8 text whose length may change, since Qt turns a sharp s into two capital letters.
void TOrlixNativeContainer::TransformText(std::string& text, uint8_t transform) {
  if (transform == cssTextTransformUppercase) {
    text = QString::fromStdString(text).toUpper().toStdString();
  } else if (transform == cssTextTransformLowercase) {
    text = QString::fromStdString(text).toLower().toStdString();
  } else if (transform == cssTextTransformCapitalize) {
    std::string out;
    out.reserve(text.size());
    bool wordStart = true;
    // Positions count from 1, as Utf8ReadChar expects, hence the start - 1 below. A two-byte
    // letter at the front moves pos from 1 to 3 and is cut out as bytes 0 and 1.
    for (size_t pos = 1; pos <= text.size();) {
      const size_t start = pos;
      const uint32_t cp = Utf8ReadChar(text, pos);
      const std::string_view ch = std::string_view(text).substr(start - 1, pos - start);
      if (wordStart && cp > 0x20) {
        out += QString::fromUtf8(ch.data(), static_cast<qsizetype>(ch.size())).toUpper().toStdString();
      } else {
        out.append(ch);
      }
      // Only white space begins a new word, so "north-west wind" becomes "North-west Wind".
      wordStart = cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == '\f';
    }
    text = std::move(out);
  }
}

// ---- drawing ----

void TOrlixNativeContainer::DrawSolidColor(TOrlixCanvas& canvas, const TOrlixPosition& box,
                                           const TOrlixCornerRadii& radii, const TOrlixWebColor& color) {
  PaintColorLayer(canvas, box, radii, color);
}

void TOrlixNativeContainer::DrawBorders(TOrlixCanvas& canvas, const TOrlixBoxBorders& borders,
                                        const TOrlixPosition& box, bool root) {
  PaintBorders(canvas, borders, box, root);
}

void TOrlixNativeContainer::DrawText(TOrlixCanvas& canvas, const std::string& text, TOrlixFontObject* font,
                                     const TOrlixWebColor& color, const TOrlixPosition& box) {
  canvas.DrawText(text, font, color, box.X, box.Y, box.Width, box.Height);
}

void TOrlixNativeContainer::DrawImageFrame(TOrlixCanvas& canvas, const std::string& url, TOrlixImageObject* frame,
                                           const TOrlixPosition& box, const TOrlixCornerRadii& radii) {
  TOrlixBackgroundLayerParams params;
  params.BorderBox = params.ClipBox = params.OriginBox = box;
  params.Radii = radii;
  params.Repeat = cssBackgroundRepeatNoRepeat;
  // A playing animation passes its current frame; without one the cached still or first frame is
  // drawn, with the container's own base for a relative URL.
  PaintImageLayer(canvas, frame ? frame : FindImage(url, ""), params);
}

// The state saved here stays open on return, so the clip holds until the caller's side restores
// the canvas, once for each call.
void TOrlixNativeContainer::SetClip(TOrlixCanvas& canvas, const TOrlixPosition& rect, const TOrlixCornerRadii& radii) {
  canvas.SaveState();
  canvas.ClipRect(rect, radii);
}

void TOrlixNativeContainer::DrawListMarker(TOrlixCanvas& canvas, const TOrlixListMarker& marker) {
  // With no image, or one that is not ready, the marker is painted with a null handle.
  TOrlixImageHandle image = marker.ImageUrl.empty() ? nullptr : FindImage(marker.ImageUrl, marker.BaseUrl);
  PaintListMarker(canvas, marker, image);
}

void TOrlixNativeContainer::DrawLine(TOrlixCanvas& canvas, const TOrlixWebColor& color, uint8_t style, float x1,
                                     float y1, float x2, float y2, float width) {
  PaintLine(canvas, color, style, x1, y1, x2, y2, width);
}

void TOrlixNativeContainer::FillRect(TOrlixCanvas& canvas, const TOrlixWebColor& color, const TOrlixPosition& rect) {
  canvas.FillRect(rect.X, rect.Y, rect.Width, rect.Height, color);
}
