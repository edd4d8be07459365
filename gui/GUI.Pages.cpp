#include "gui/GUI.Pages.h"

#include <cstdio>

#include "engine/app/App.Settings.h"
#include "engine/core/Core.Version.h"
#include "gui/GUI.Common.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.Texts.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/view/Orlix.HtmlView.h"

// The maker has no web site to point at yet: empty, the Website command and the about page's
// link are left out. The manual travels with the program (GUI.Manual).
const char* const kWebSiteUrl = "";

namespace {

std::string Frame(const std::string& css, const std::string& bodyCss, const std::string& content) {
  return "<html><head><style>" + css + bodyCss + "}</style></head><body>" + content + "</body></html>";
}

std::string Note(const std::string& classes, const std::string& picture, const std::string& content) {
  return "<div class=\"note " + classes + "\"><img src=\"" + picture + "\" alt=\"\"><div>" + content + "</div></div>";
}

// The body's text colour (the "color:#rrggbb" that FontCss ends with) at an alpha, as a rule
// body of dimmed text; empty when the body sets no such colour. Opacity would dim the same, but
// paints each dimmed element through a layer of its own: the status line is reloaded at every
// poll while a trim runs.
std::string FadedTextRule(const std::string& bodyCss, double alpha) {
  const size_t at = bodyCss.rfind("color:#");
  if (at == std::string::npos || bodyCss.size() < at + 13) return {};
  const std::string hex = bodyCss.substr(at + 7, 6);
  if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return {};
  const unsigned long rgb = std::stoul(hex, nullptr, 16);
  char rule[48];
  std::snprintf(rule, sizeof rule, "color:rgba(%lu,%lu,%lu,%.2f)", rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF, alpha);
  return rule;
}

}  // namespace

std::string SizesHtml(int64_t from, int64_t saved, const std::string& pill) {
  return "<div class=\"sizes\"><span class=\"from\">" + OrlixHtmlEscape(SizeText(from)) +
         "</span><span class=\"arrow\">\xE2\x86\x92</span><span class=\"to\">" +
         OrlixHtmlEscape(SizeText(from - saved)) + "</span><span class=\"pill\">" + OrlixHtmlEscape(pill) +
         "</span></div>";
}

std::string TrimNotesHtml(const TRunnerTotals& totals, bool replace, const std::string& errorText,
                          const std::string& warningText, const std::string& bodyCss,
                          const std::vector<std::string>& leftOutTexts) {
  static const char* const css =
      "body{margin:0}"
      ".note{display:flex;gap:12px;align-items:flex-start;margin-top:12px;padding:12px 14px;border:1px solid;"
      "border-radius:8px;color:#202020}"
      ".note:first-child{margin-top:0}.note img{width:24px;height:24px;flex:none}.gain img{width:32px;height:32px}"
      ".gain,.plain{align-items:center}.gain{background:#edf7ee;border-color:#bfe0c4}"
      ".plain{background:#f3f4f6;border-color:#d6d9de}"
      ".sizes{display:flex;align-items:center;gap:10px;font-size:1.25em}.sizes .from{opacity:.6}"
      ".sizes .arrow{opacity:.45}.sizes .to{font-weight:bold}"
      ".pill{margin-left:8px;padding:5px 16px;border-radius:999px;background:#1c7a36;color:#ffffff;font-size:.9em;"
      "font-weight:bold}"
      ".error{background:#fdeceb;border-color:#f2b8b5}.warning{background:#fff4e5;border-color:#f3c88b}"
      // A told note breaks a long file name within its width as message boxes do.
      ".plain>div,.error>div,.warning>div{min-width:0;overflow-wrap:anywhere}"
      "@media (prefers-color-scheme: dark){.note{color:#e8e8e8}"
      ".gain{background:#22352a;border-color:#3f7a4e}.plain{background:#33363b;border-color:#555a61}"
      ".error{background:#3b2a2e;border-color:#b5524f}.warning{background:#33343b;border-color:#d99a2b}}"
      "body{";
  std::string content;
  // A trim in place frees what the images' copies in their own format take less than they do;
  // copies elsewhere take what a plan of them asks room for, and the originals stay.
  const int64_t frees = replace ? totals.ReclaimableInPlace : totals.SizeNow - totals.CopiesSize;
  if (totals.Count == 0) {
    // Every image is left out for a reason of its own, which the notes below give.
  } else if (frees < 1) {
    content = Note("plain", "@NOTE_NOTHING", OrlixHtmlEscape(NothingToTrimText(totals.SizeNow)));
  } else {
    const std::string pill = FormatMsg(Translate(replace ? "Frees %s" : "Copies %s smaller"), {SizeText(frees)});
    content = Note("gain", "@ICON_SVG", SizesHtml(totals.SizeNow, frees, pill));
  }
  // What stops or bears on the trim comes before the images left out, the first to stay in view.
  if (!errorText.empty()) content += Note("error", "@NOTE_ERROR", BoxText(errorText));
  if (!warningText.empty()) content += Note("warning", "@NOTE_WARNING", BoxText(warningText));
  for (const std::string& text : leftOutTexts) content += Note("plain", "@NOTE_NOTHING", BoxText(text));
  return Frame(css, bodyCss, content);
}

std::string SavingsBarHtml(const TRunnerTotals& totals, const std::string& stateText, const std::string& bodyCss) {
  const std::string css =
      "body{margin:0}.bar{padding:10px 14px}"
      ".meter{display:flex;height:10px;border-radius:5px;background:#d9dde2;margin-bottom:6px}"
      ".meter div{height:10px}.stay{background:#8fa6bd}.gain{background:#37a652}.saved{background:#bfe3c6}"
      ".under{display:flex;align-items:center;gap:20px;font-size:.92em}"
      ".legend{display:flex;gap:20px;min-width:0;overflow:hidden;white-space:nowrap}.legend span{" +
      FadedTextRule(bodyCss, .8) +
      "}.key{display:inline-block;width:9px;height:9px;border-radius:5px;margin-right:6px}"
      ".copies{box-sizing:border-box;border:2px solid #37a652}"
      ".state{flex:none;margin-left:auto;white-space:nowrap;" +
      FadedTextRule(bodyCss, .7) +
      "}@media (prefers-color-scheme: dark){.meter{background:#4a4e52}.saved{background:#4f8a5b}}"
      "body{";
  struct TSegment {
    int64_t Bytes;
    const char* Label;
    const char* Class;
  };
  // The meter is the originals' space: a copy frees none of it, so an image copied but not
  // replaced still counts what a trim could free there. What copies saved is told apart. What
  // a trim in place would refuse to replace (a link, a read-only folder) stays.
  const TSegment segments[3] = {{totals.SizeNow - totals.ReclaimableInPlace, "%s stays", "stay"},
                                {totals.ReclaimableInPlace, "%s can be freed", "gain"},
                                {totals.SavedInPlace, "%s freed", "saved"}};
  int64_t sum = 0;
  int first = -1, last = -1;
  for (int i = 0; i < 3; ++i) {
    if (segments[i].Bytes <= 0) continue;
    sum += segments[i].Bytes;
    if (first < 0) first = i;
    last = i;
  }
  std::string meter, legend;
  if (sum > 0 && totals.Analysed > 0) {
    for (int i = 0; i < 3; ++i) {
      const TSegment& s = segments[i];
      if (s.Bytes <= 0) continue;
      // The weight in thousandths, computed without overflow for very large byte counts.
      const int64_t weight = static_cast<int64_t>(static_cast<long double>(s.Bytes) * 1000 / sum) + 1;
      std::string style = "flex:" + std::to_string(weight) + " 1 0;";
      if (i == first) style += "border-top-left-radius:5px;border-bottom-left-radius:5px;";
      if (i == last) style += "border-top-right-radius:5px;border-bottom-right-radius:5px;";
      meter += "<div class=\"" + std::string(s.Class) + "\" style=\"" + style + "\"></div>";
      legend += "<span><span class=\"key " + std::string(s.Class) + "\"></span>" +
                OrlixHtmlEscape(FormatMsg(Translate(s.Label), {SizeText(s.Bytes)})) + "</span>";
    }
  }
  const int64_t copiesSaved = totals.SavedBytes - totals.SavedInPlace;
  if (!legend.empty() && copiesSaved > 0)
    legend += "<span><span class=\"key copies\"></span>" +
              OrlixHtmlEscape(FormatMsg(Translate("Copies %s smaller"), {SizeText(copiesSaved)})) + "</span>";
  std::string content = "<div class=\"bar\">";
  if (!meter.empty()) content += "<div class=\"meter\">" + meter + "</div>";
  std::string under;
  if (!legend.empty()) under += "<div class=\"legend\">" + legend + "</div>";
  if (!stateText.empty()) under += "<div class=\"state\">" + OrlixTextToHtml(stateText) + "</div>";
  if (!under.empty()) content += "<div class=\"under\">" + under + "</div>";
  return Frame(css, bodyCss, content + "</div>");
}

std::string AboutHtml(const std::string& bodyCss) {
  static const char* const css =
      "body{margin:0}.head{display:flex;align-items:center;gap:20px}.head img{width:72px;height:72px;flex:none}"
      ".name{font-size:1.35em;font-weight:bold;margin-bottom:6px}.dim{opacity:.7}a{color:#0b63c5}"
      "@media (prefers-color-scheme: dark){a{color:#6cb2ff}}body{";
#if defined(__aarch64__)
  const char* processor = " (aarch64)";
#else
  const char* processor = " (x86_64)";
#endif
  std::string content = "<div class=\"head\"><img src=\"@ICON_SVG\" alt=\"\"><div><div class=\"name\">" +
                        OrlixHtmlEscape(ProductName) + "</div><div class=\"dim\">" +
                        OrlixHtmlEscape(FormatMsg(Translate("Version %s"), {ProductVersion}) + processor) + "</div>";
  if (Portable) content += "<div class=\"dim\">" + OrlixHtmlEscape(Translate("Portable version")) + "</div>";
  content += "<div class=\"dim\">\xC2\xA9 2019-2026 Brackenwold</div>";
  if (*kWebSiteUrl) content += "<div><a href=\"palinx:website\">" + OrlixHtmlEscape(kWebSiteUrl) + "</a></div>";
  content += "</div></div>";
  return Frame(css, bodyCss, content);
}
