// The program's pictures: SVG documents of our own, carried as resources (":/res/NAME") and
// drawn by Orlix's SVG renderer at whatever size a tool bar, a list row or a window needs.
#pragma once

#include <QIcon>
#include <QImage>
#include <string>

class TBriselImageList;

// Indexes of the main window's image list.
enum TGuiImage : int {
  giAddFiles,
  giAddFolder,
  giRemove,
  giTrim,
  giStop,
  giManual,
  giDiskImage,
  giVolume,
  giReady,
  giNothing,
  giSaved,
  giFailed,
  giDeclined,
  giBusy,
  giKeptAsIs,
  giStopped,
  giCount
};

// The resource name of an image-list picture ("tb-add-files", "st-ready", ...).
const char* GuiImageName(int index);
// Registers the program's pictures with Qt's resource system ("@NAME" in a page reads
// ":/res/NAME"); every call after the first does nothing.
void InitGuiResources();
// The text of a resource; empty when there is none.
std::string ResourceSvg(const std::string& name);
// The picture drawn into a square of Size device pixels; a null image when it cannot be read.
QImage RenderSvg(const std::string& svg, int size);
QIcon SvgIcon(const std::string& name);
// The image list of the main window's list and tool bar, 16 px with larger resolutions.
TBriselImageList* GuiImageList();
