// Where the popup stands as a layer surface (Wayland compositors with the layer shell). A layer
// surface is never told where it is: it is anchored to the top left corner of its output, or
// of the output's usable area (the output less the panels' exclusive zones), and stands at
// margins from that corner, in logical pixels. The rules are the ones of placement.hpp.
#pragma once

#include <optional>

#include "placement.hpp"

struct LayerPlacement {
  enum class Origin {
    Output,  // margins count from the output's top left corner; panels are not avoided
    Usable,  // margins count from the usable area's top left corner
    Centre,  // anchored to no edge: the compositor centres the surface in the usable area
  };
  Origin origin = Origin::Centre;
  PositionRequest margins{0, 0};
  bool operator==(const LayerPlacement&) const = default;
};

// The output (logical rectangle of the desktop's layout) that `point` lies in: its index, or
// the index of the nearest output when it lies in none; nullopt for no outputs.
std::optional<std::size_t> output_at(PhysicalPoint point, const PhysicalRect* outputs, std::size_t count);

// A given position (logical, in the desktop's layout) on `output`: its margins from the
// output's corner, exact even when that puts the surface partly off the output.
LayerPlacement layer_at_position(PositionRequest logical, PhysicalRect output);

// The pointer rule inside a usable area of `usable` size, with the pointer in the area's own
// coordinates: the sides of the pointer the popup opens on, and the margins for them.
struct LayerBesidePointer {
  PointerAnchor anchor;
  LayerPlacement placement;
};
LayerBesidePointer layer_beside_pointer(PhysicalPoint pointer, PhysicalSize size, PhysicalSize usable);

// The margins of a popup placed by layer_beside_pointer once it has taken `size`: the edge
// that faces the pointer stays, and the popup stays inside the usable area (as
// position_after_resize).
LayerPlacement layer_after_resize(const PointerAnchor& anchor, const LayerPlacement& current, PhysicalSize size,
                                  PhysicalSize usable);

// Where a pointer known on the whole output (a panel is under it, outside the usable area)
// lies in the usable area's coordinates, when the usable area of `usable` size is all the
// output can tell: on each axis the exclusive zones are taken to lie on the side the pointer
// is on (a pointer on a bottom panel means no zone at the top). Off by the other side's zone
// when an output has panels on two opposite edges.
PhysicalPoint pointer_in_usable_area(PhysicalPoint on_output, PhysicalSize output, PhysicalSize usable);
