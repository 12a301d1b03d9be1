#pragma once
// Act::LayerLayout: what an act layer shows (text, sprite, mesh, chip map, nested
// act, tile map). Each key frame owns at most one layout through a shared pointer;
// a layout keeps its layer only weakly and never owns it.
//
// Calling order: made by the binder registry, Clone or a player's create call;
// SetLayer; BindScript (the layout of a layer's first key frame only); Update once
// a frame in the player's prepare step; Render on the draw thread. Update runs
// serialised with script calls; Render may overlap them, so a layout computes what
// it draws in Update and Render reads only those results and plain settings.
//
// Scripts see a layout as "layout", an instance that does not own it (hence
// Sqrat::Trackable): once the layout is gone, script use raises an error.
#include "act/binding/Serializable.h"
#include "platform/actgraphics/ActGraphics.h"
#include "script/sqrat/Core.h"

#include <memory>

namespace Act {

class Layer;

class LayerLayout : public ISerializable, public Sqrat::Trackable {
 public:
  ~LayerLayout() override = default;

  // The class's own binder (its property table and registry entry).
  virtual IPropertyBinder* GetBinder() = 0;
  // A new layout of the same class; each class says what it copies.
  virtual std::shared_ptr<LayerLayout> Clone() = 0;
  // Keeps `layer` weakly. An empty pointer gives E_FAIL and keeps the previous layer.
  virtual HRESULT SetLayer(const std::shared_ptr<Layer>& layer) = 0;
  // Layer gone: E_FAIL; layer invisible: S_OK and nothing happens (Update, Render).
  virtual HRESULT Update() = 0;
  virtual HRESULT Render(float x, float y) = 0;
  // Exposes the layout to its layer's scripts as "layout" and points the layer's
  // alias fields at the layout's own fields.
  virtual HRESULT BindScript() = 0;

  // True for layouts that draw their layer's draw queue themselves (chip and tile
  // maps, which interleave queued commands with their rows); the player then skips
  // the queue after Render.
  virtual bool DrawsLayerQueue() const { return false; }

  // For the player, which never includes the layouts: the size of a text layout's text area
  // (true, with *width and *height set); false and nothing written for every other layout.
  // The layer's width and height and the layer snapshot read it.
  virtual bool GetTextAreaSize(int* width, int* height) { return false; }
  // Drops a text layout's glyph cache when the player suspends; nothing for other layouts.
  virtual void ReleaseGlyphCache() {}
};

}  // namespace Act
