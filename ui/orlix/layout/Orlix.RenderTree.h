// The render tree of one document: builds the boxes from the styled elements, runs the layout
// passes (normal flow, positioned boxes, document size), paints the tree and finds the element
// under a point. The document's elements keep their styles; the boxes are rebuilt by Build.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/layout/Orlix.RenderBlock.h"

class TOrlixCanvas;
class TOrlixDocument;

// Makes a render item of a registered kind for an element.
using TOrlixItemFactory = TOrlixRenderItem* (*)(TOrlixElement* element);

// Box kinds that other units provide; null until registered (then a plain box stands in: a
// TOrlixRenderItem for inline boxes, a TOrlixRenderBlock for the others).
extern TOrlixItemFactory InlineBoxClass;  // display inline and inline-text
extern TOrlixItemFactory TableClass;      // table, inline-table
extern TOrlixItemFactory TablePartClass;  // row groups, columns, column groups
extern TOrlixItemFactory TableRowClass;   // table-row
extern TOrlixBlockFactory FlexClass;      // flex, inline-flex
extern TOrlixItemFactory ReplacedClass;   // replaced elements (images)

// Fills the class variables of every layout unit linked in. Idempotent.
void RegisterLayoutClasses();

// A new box for the element by its computed display (no children): the registered kind, a plain
// box where none is registered; replaced elements get the replaced kind. Null never.
TOrlixRenderItem* NewRenderItemFor(TOrlixElement* element);

// A view of the document's render tree for tools and tests: the document owns the boxes, builds
// them (TOrlixDocument::RebuildRenderTree), lays them out (Render) and paints them (Draw).
class TOrlixRenderTree {
 public:
  explicit TOrlixRenderTree(TOrlixDocument* document);
  ~TOrlixRenderTree();
  TOrlixRenderTree(const TOrlixRenderTree&) = delete;
  TOrlixRenderTree& operator=(const TOrlixRenderTree&) = delete;

  // Makes the boxes from the document's elements again.
  void Build();
  // Lays the document out for a layout width; returns the width the root asks for.
  float Render(float width);
  // Paints the tree with the document origin at X, Y (the root element draws itself first).
  void Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition& clip);
  // The element under the document point X, Y (ClientX, ClientY the same point in the viewport).
  TOrlixElement* GetElementByPoint(float x, float y, float clientX, float clientY);
  TOrlixElement* GetElementByPoint(float x, float y) { return GetElementByPoint(x, y, x, y); }

  TOrlixRenderItem* GetRoot() const;
  TOrlixSize GetSize() const;
  const std::vector<TOrlixPosition>& GetFixedBoxes() const;

 private:
  TOrlixDocument* Document;
};

// The border box of every element that has boxes, in document coordinates: the union of its boxes
// (an inline box's fragments, a split inline box's parts); text runs only with textRuns. Fixed
// boxes are in viewport coordinates.
std::map<const TOrlixElement*, TOrlixPosition> ElementBorderBoxes(const TOrlixRenderTree& tree, bool textRuns = true);

// One line per element with boxes, in document order: the tag (with "#id"), then the border box
// x, y, width, height in document pixels to two decimals; text runs and comments are left out.
std::string LayoutBoxesText(const TOrlixDocument& document, const TOrlixRenderTree& tree);
