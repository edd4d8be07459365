// The program's one host of the rendering engine: it measures and draws through a TOrlixCanvas and
// finds everything a document refers to by URL (images, animations, imported style sheets, web
// fonts). It owns no window; links, clicks, animations and fetches of remote data go to the view
// core through the callback fields below.
//
// How the host's platform duties map onto Qt and Linux (decided once, here):
// - Paths: a base that is a file path is a folder; '/' is the path delimiter. A base that names an
//   existing file (a page's own path) stands for that file's folder.
// - "@NAME" images are the program's embedded Qt resources, at ResourcePrefix + NAME (":/res/NAME";
//   the desktop program lists its pictures under that prefix in its .qrc file).
// - The clock of the 5 s failure back-off is the Now callback (milliseconds of a monotonic clock),
//   so tests pass a fake one.
// - The system dark test is the settable hook SystemDarkTest (see below).
// - Web fonts go to QFontDatabase through the canvas (addApplicationFontFromData); the container
//   remembers which document loaded which font and unloads them with ReleaseDocumentFonts.
// - Bounds on outside input: no resource (file, data: URI, memory image, fetched bytes, font, style
//   sheet) above kMaxResourceBytes is read; @import nests at most kMaxImportDepth sheets deep and
//   never imports a sheet that is already being read.
// - Web fonts: a source whose format hint is empty, "truetype", "opentype", "woff" or "woff2" is
//   tried (Qt reads all four); the face is picked by |weight difference| plus 10000 for another
//   style, the earlier rule winning ties.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/images/Orlix.ImageFile.h"
#include "ui/orlix/paint/Orlix.Canvas.h"
#include "ui/orlix/view/Orlix.Container.h"

struct TOrlixCssText;

class TOrlixAnimatedImage;
struct TOrlixRawAnimation;
class TOrlixAnimationCursor;
class TOrlixElement;

enum TOrlixColorScheme : uint8_t { ocsAuto = 0, ocsLight = 1, ocsDark = 2 };

constexpr size_t kMaxResourceBytes = size_t(64) << 20;
constexpr int kMaxImportDepth = 16;
constexpr uint64_t kFailedLoadRetryMs = 5000;
// data: URIs longer than this are cache keys by their length and hash instead of their text.
constexpr size_t kMaxDataKeyLength = 256;

// The system's dark test: the hook when one is set, else the application palette's window colour
// with a luminance below one half. False without a graphical application.
bool OrlixIsSystemDark();

// The canvas behind a page that paints no background of its own, light and dark: a dark scheme
// gets a dark canvas, and the built-in style sheet gives such a page light text and links.
constexpr TOrlixWebColor kOrlixLightCanvas = TOrlixWebColor::Make(255, 255, 255, 255);
constexpr TOrlixWebColor kOrlixDarkCanvas = TOrlixWebColor::Make(32, 32, 32, 255);

// One leading @import rule of a sheet: its URL as written and its media list text.
struct TOrlixCssImport {
  std::string Url, Media;
};
// Every @import rule at the head of a sheet (after an optional @charset), in order.
std::vector<TOrlixCssImport> OrlixLeadingImports(const std::string& css);

class TOrlixNativeContainer : public TOrlixContainer {
 public:
  // The desktop program's dark-mode unit sets this once, so that pages and the program's own
  // windows make the same decision; unset, OrlixIsSystemDark reads the palette.
  static std::function<bool()> SystemDarkTest;
  // Where "@NAME" resources are looked up in the Qt resource system.
  static std::string ResourcePrefix;

  // The canvas must outlive the container.
  explicit TOrlixNativeContainer(TOrlixCanvas& canvas);
  ~TOrlixNativeContainer() override;
  TOrlixNativeContainer(const TOrlixNativeContainer&) = delete;
  TOrlixNativeContainer& operator=(const TOrlixNativeContainer&) = delete;

  // ---- fonts and text ----
  // Resolves the family list against the document's font-face rules (loading web fonts on first
  // use), then makes the font on the canvas.
  TOrlixFontObject* CreateFont(const TOrlixFontDescription& description, TOrlixDocument* document,
                               TOrlixFontMetrics& metrics) override;
  void DeleteFont(TOrlixFontObject* font) override { Canvas.DeleteFont(font); }
  float TextWidth(const std::string& text, TOrlixFontObject* font) override { return Canvas.TextWidth(text, font); }
  std::string GetDefaultFontName() const override { return "serif"; }
  // Unloads the web fonts the document loaded (called when it is about to be freed).
  void ReleaseDocumentFonts(const TOrlixDocument* document);

  // ---- page facts ----
  void GetMediaFeatures(TOrlixMediaFeatures& features) const override;
  // The scheme pages are shown in: ColorScheme, or the system's dark test for ocsAuto.
  bool PrefersDark() const { return ColorScheme == ocsDark || (ColorScheme == ocsAuto && OrlixIsSystemDark()); }
  const TOrlixWebColor& CanvasColor() const { return PrefersDark() ? kOrlixDarkCanvas : kOrlixLightCanvas; }
  // Language: the program's language, which the view sets ("en" unless told otherwise).
  void GetLanguage(std::string& language, std::string& culture) const override {
    language = Language;
    culture.clear();
  }
  void SetCaption(const std::string& caption) override { Caption = caption; }
  void SetBaseUrl(const std::string& url) override { BaseUrl = url; }
  void SetCursor(const std::string& cursor) override { Cursor = cursor; }
  // Qt's full case mapping (one character may become several: "ß" upper-cased is "SS");
  // capitalize upper-cases every character above U+0020 that starts the text or follows a space,
  // tab, LF, CR or FF, and leaves the rest as they are.
  void TransformText(std::string& text, uint8_t transform) override;
  void OnAnchorClick(const std::string& url, TOrlixElement* element) override;
  bool OnElementClick(TOrlixElement* element) override;
  // A linked sheet's text, read once per URL until ClearCssCache; baseUrl comes back as its folder.
  void ImportCss(std::string& text, const std::string& url, std::string& baseUrl) override;
  // The sheets a sheet's leading @import rules name, nested ones first, each read once; a sheet
  // already being read (a loop) and imports deeper than kMaxImportDepth are left out.
  void CollectImports(const std::string& text, const std::string& baseUrl, std::vector<TOrlixCssText>& out) override;

  // ---- images ----
  void LoadImage(const std::string& url, const std::string& baseUrl, bool redrawWhenReady) override;
  void GetImageSize(const std::string& url, const std::string& baseUrl, TOrlixSize& size) override;
  void GetImageInfo(const std::string& url, const std::string& baseUrl, TOrlixSize& size, bool& ratioOnly) override;
  TOrlixAnimatedImage* GetAnimatedImage(const std::string& url, const std::string& baseUrl) override;
  TOrlixAnimationCursor* StartAnimation(TOrlixElement* element, TOrlixAnimatedImage* image) override;
  void StopAnimation(TOrlixAnimationCursor* cursor) override;
  // The image for a reference, loaded on first use; null when it cannot be had.
  TOrlixImageHandle FindImage(const std::string& url, const std::string& baseUrl) override;
  // In-memory images that an img reaches with src "#" + Name. The bytes are copied; a second
  // AddImage under a name frees the first image. AddImage forgets every earlier failure.
  void AddImage(const std::string& name, const std::string& bytes);
  void RemoveImage(const std::string& name);
  // Frees the images and animations of URLs (not the "#" ones); called when a document goes.
  void ReleaseUrlImages();
  // Frees retired animations that no running animation uses (all of them with Force).
  void PurgeRetiredAnimations(bool force);
  void ClearCssCache() { CssCache.clear(); }

  // ---- pictures read off the view's thread ----
  // Milliseconds the calling thread waits for an SVG picture or an animation (GIF, APNG, animated
  // WebP) that a worker thread reads or decodes; one that takes longer counts as not loaded (no
  // failure) until CollectDecoded makes its image; with 0 every one does. Negative (the default):
  // they are read on the calling thread, so that a bitmap render of a page has every image at once.
  // An SVG picture is read for the view's language (Language): one read, or still being read, for
  // another is read again when it is next looked up, and a worker's result for another is not taken.
  int DecodeWaitMs = -1;
  bool HasPendingDecodes() const { return !Decoding.empty(); }
  // The budget all pictures of this page decode their frames from (kOrlixMaxPageFrameBytes,
  // Orlix.FrameBudget.h); a new one holds for the decodes that follow.
  const std::shared_ptr<TOrlixFrameBudget>& FrameBudget() const { return frameBudget_; }
  void SetFrameBudget(uint64_t limit, int32_t reducedSide = kOrlixReducedSide) {
    frameBudget_ = std::make_shared<TOrlixFrameBudget>(limit, reducedSide);
  }
  // Makes the images of the pictures and animations whose worker has ended, on the calling
  // thread; true when there were any (the page then needs its styles and layout again).
  bool CollectDecoded();

  // ---- drawing ----
  void DrawSolidColor(TOrlixCanvas& canvas, const TOrlixPosition& box, const TOrlixCornerRadii& radii,
                      const TOrlixWebColor& color) override;
  void DrawBorders(TOrlixCanvas& canvas, const TOrlixBoxBorders& borders, const TOrlixPosition& box,
                   bool root) override;
  void DrawText(TOrlixCanvas& canvas, const std::string& text, TOrlixFontObject* font, const TOrlixWebColor& color,
                const TOrlixPosition& box) override;
  // An img: one tile filling the box, cut to the radii (an image layer without repeat).
  void DrawImageFrame(TOrlixCanvas& canvas, const std::string& url, TOrlixImageObject* frame, const TOrlixPosition& box,
                      const TOrlixCornerRadii& radii) override;
  TOrlixCanvas* GetCanvas() override { return &Canvas; }
  void PushOpacity(TOrlixCanvas& canvas, float opacity, const TOrlixPosition* bounds) override {
    if (bounds)
      canvas.PushOpacityWithin(opacity, *bounds);
    else
      canvas.PushOpacity(opacity);
  }
  void PopOpacity(TOrlixCanvas& canvas) override { canvas.PopOpacity(); }
  void SetClip(TOrlixCanvas& canvas, const TOrlixPosition& rect, const TOrlixCornerRadii& radii) override;
  void DelClip(TOrlixCanvas& canvas) override { canvas.RestoreState(); }
  void SaveDrawState(TOrlixCanvas& canvas) override { canvas.SaveState(); }
  void RestoreDrawState(TOrlixCanvas& canvas) override { canvas.RestoreState(); }
  void ApplyTransform(TOrlixCanvas& canvas, float a, float b, float c, float d, float e, float f) override {
    canvas.Transform(a, b, c, d, e, f);
  }
  bool SupportsTransform() const override { return true; }
  void DrawListMarker(TOrlixCanvas& canvas, const TOrlixListMarker& marker) override;
  void DrawLine(TOrlixCanvas& canvas, const TOrlixWebColor& color, uint8_t style, float x1, float y1, float x2,
                float y2, float width) override;
  void FillRect(TOrlixCanvas& canvas, const TOrlixWebColor& color, const TOrlixPosition& rect) override;

  // ---- URL rules ----
  // Url against Base (the container's BaseUrl when Base is empty): absolute URLs stay; an http(s)
  // base resolves like a browser; a file base is a folder the reference is appended to, with
  // percent escapes decoded; "//host/x" becomes "https://host/x".
  std::string ExpandUrl(const std::string& url, const std::string& base) const;
  // "#name", "@name" and short "data:" references stay as they are (long data: URIs become a key of
  // their length and hash); the rest go through ExpandUrl.
  std::string ResolveReference(const std::string& url, const std::string& base) const;
  static std::string PercentDecodePath(const std::string& s);
  static bool IsHttpUrl(const std::string& s);
  // A scheme of two characters or more that is not "data" (one letter is a drive).
  static bool HasFetchScheme(const std::string& url);

  // ---- state the view core reads and writes ----
  std::string BaseUrl;
  std::string Caption;
  std::string Cursor;
  TOrlixColorScheme ColorScheme = ocsAuto;
  std::string Language = "en";
  uint8_t MediaType = 3;  // screen

  // Callbacks the view core fills; each is tested before it is called.
  std::function<void(TOrlixElement*, const std::string&)> AnchorClickHandler;
  std::function<bool(TOrlixElement*)> ElementClickHandler;
  // Fills Bytes with a remote URL's data and answers True, or declines with False.
  std::function<bool(const std::string& url, std::string& bytes)> FetchUrlHandler;
  std::function<TOrlixAnimationCursor*(TOrlixElement*, TOrlixAnimatedImage*)> StartAnimationHandler;
  std::function<void(TOrlixAnimationCursor*)> StopAnimationHandler;
  std::function<bool(const TOrlixAnimatedImage*)> IsAnimationInUse;
  // Milliseconds of a monotonic clock.
  std::function<uint64_t()> Now;

  // Counters for tests and benches: image loads tried, images decoded, resource reads (files,
  // resources, fetches), style-sheet reads, font sources tried.
  struct TStats {
    int ImageAttempts = 0, Decodes = 0, ResourceReads = 0, CssReads = 0, FontLoads = 0;
  } Stats;

 private:
  struct TCssCacheEntry {
    std::string Text, BaseUrl;
  };
  struct TLoadedFont {
    const TOrlixDocument* Document;
    uintptr_t Handle;
  };

  // The bytes a reference names (memory image, resource, data: URI, fetch, file); False when none.
  bool ReadResource(const std::string& url, const std::string& resolved, std::string& bytes);
  bool ReadFileBytes(const std::string& path, std::string& bytes);
  TOrlixImageHandle DecodeImage(const std::string& bytes, const std::string& key);
  // A still image by the toolkit's readers: the kinds the engine does not decode, and what its
  // own decoders refused.
  TOrlixImageHandle DecodeStill(const std::string& bytes);
  // The canvas images of a decoded animation; one of a single frame (or without a key) stays a
  // still image, and a picture that keeps no frame (raw.Deferred) is decoded from bytes when drawn.
  TOrlixImageHandle AdoptAnimation(TOrlixRawAnimation& raw, const std::string& key, const std::string& bytes);
  // Hands an SVG picture or an animation to a worker thread; its image when the worker ends
  // within DecodeWaitMs, else null with the key in Decoding.
  TOrlixImageHandle DecodeAside(const std::string& bytes, bool svg, const std::string& key);
  struct TDecodeJob;
  TOrlixImageHandle FinishDecode(TDecodeJob& job, const std::string& key);
  // An SVG picture read for a language other than the view's: its result is not taken, the
  // picture is read again.
  bool IsStale(const TDecodeJob& job) const;
  // Which language an SVG picture was read for (and a memory image's bytes, to read it again).
  void NoteSvgRead(const std::string& key, const std::string& language, const std::string& bytes);
  // Frees the SVG picture of a key read for another language, a memory image's bytes put back.
  void ForgetSvgOfOtherLanguage(const std::string& key);
  void Remember(const std::string& key, TOrlixImageHandle image, uint64_t now);
  void RemoveAnimated(const std::string& key);
  void FreeAnimation(TOrlixAnimatedImage* animation);
  // Loads one font-face entry from its sources; True when a source loaded.
  bool LoadFontFace(class TOrlixFontFaceEntry& entry, const TOrlixDocument* document);
  std::string ResolveFontFamilies(const std::string& families, int32_t weight, uint8_t style, TOrlixDocument* document,
                                  bool& used);
  // One sheet by URL, from the cache or read and cached.
  void ImportOne(std::string& text, const std::string& url, std::string& baseUrl);
  void CollectNested(const std::string& text, const std::string& baseUrl, int depth, std::vector<std::string>& reading,
                     std::vector<TOrlixCssText>& out);

  TOrlixCanvas& Canvas;
  std::map<std::string, TOrlixImageHandle> Images;
  std::map<std::string, std::unique_ptr<TOrlixAnimatedImage>> Animations;
  std::map<std::string, std::string> PendingImages;
  std::map<std::string, uint64_t> FailedLoads;
  std::vector<std::unique_ptr<TOrlixAnimatedImage>> RetiredAnimations;
  std::map<std::string, TCssCacheEntry> CssCache;
  std::vector<TLoadedFont> LoadedFonts;
  std::map<std::string, std::shared_ptr<TDecodeJob>> Decoding;
  struct TSvgRead {
    std::string Language, Bytes;  // Bytes: a memory image's only
  };
  std::map<std::string, TSvgRead> svgReads_;
  std::shared_ptr<TOrlixFrameBudget> frameBudget_ = std::make_shared<TOrlixFrameBudget>();
  // What the still images made of an animation's one frame hold of the budget, by key.
  std::map<std::string, TOrlixFrameCharge> stillCharges_;
};
