// Names and descriptors of VMDK disks: whether a file is a text descriptor, and which descriptor
// a piece of a split disk belongs to.
#pragma once

#include <string>

// True when the file opens and its first 21 bytes are "# Disk DescriptorFile".
bool IsVmdkDescriptorFile(const std::string& fileName);
// True for a piece of a split disk (base name, "-s" or "-f", at least three digits, ".vmdk"), with
// the descriptor's name (base name and the piece's own extension). Nothing on disk is consulted.
bool PieceDescriptorName(const std::string& fileName, std::string& descriptor);
