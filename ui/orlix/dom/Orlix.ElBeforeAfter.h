// ::before and ::after as real elements: the cascade hands them the pseudo-element rules and they
// turn their content property into children (quoted strings, counter(), counters(), attr(), and
// url() images).
#pragma once

#include <string>
#include <vector>

#include "ui/orlix/dom/Orlix.HtmlTag.h"

class TOrlixElBeforeAfterBase : public TOrlixHtmlTag {
 public:
  TOrlixElBeforeAfterBase(TOrlixDocument* document, bool isBefore);
  void AddStyle(const TOrlixStyle& style) override;
  // Builds the children of a content value with var() calls, then computes as any element.
  void ComputeStyles(bool recursive) override;
  void ClearBoxes() override;
  // Text image of the current children for comparing two builds.
  std::string GetContentText() const;
  const std::string& GetContent() const { return Content; }
  // Runs of earlier contents, kept (unlinked) until the document deletes this element.
  const std::vector<TOrlixElement*>& GetRetiredChildren() const { return RetiredChildren; }

 private:
  void BuildContent(const TOrlixStyle& style);
  // The cascaded content value with its var() calls replaced; empty when that leaves no content
  // value (invalid at computed-value time: content is normal, so nothing is generated).
  std::string VarContent(const TOrlixPropertyValue& content) const;
  // Makes the children of the content value; true when they changed. An empty build keeps the old
  // children when keepOldWhenEmpty (a rule without content leaves what an earlier rule made).
  bool SetContent(const std::string& value, bool keepOldWhenEmpty);
  void AddText(const std::string& text);
  // An inline-block image child for url(); nothing for an empty URL.
  void AddImage(const std::string& url);
  void ApplyFunction(const std::string& name, const std::string& arguments);

  std::string Content;
  // Children replaced by a later build; the document owns them, so pointers held elsewhere stay valid.
  std::vector<TOrlixElement*> RetiredChildren;
};

class TOrlixElBefore : public TOrlixElBeforeAfterBase {
 public:
  explicit TOrlixElBefore(TOrlixDocument* document) : TOrlixElBeforeAfterBase(document, true) {}
};

class TOrlixElAfter : public TOrlixElBeforeAfterBase {
 public:
  explicit TOrlixElAfter(TOrlixDocument* document) : TOrlixElBeforeAfterBase(document, false) {}
};

// Stores the generated-element factory in GeneratedElementFactory (idempotent).
void RegisterGeneratedContent();
// A CSS string body read from the opening quote at text[pos] to its closing quote (or the end);
// pos moves past the closing quote.
std::string ReadCssQuotedString(const std::string& text, size_t& pos);
