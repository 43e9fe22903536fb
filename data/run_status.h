#pragma once

namespace varnek {

// How one of the core's long operations (reconstruction, polygonization,
// ray tracing, the level walks, combining point sets) ended. Operations that
// cannot fail in some of these ways simply never return them.
enum class RunStatus {
  ok,           // the work is complete
  stopped,      // the Progress asked to stop (or a triangle was refused); nothing was kept
  outOfMemory,  // an allocation failed; nothing was kept
  noSurface,    // no surface was found near the start point (an empty mesh, not an error
                // to every host)
  badInput,     // an input or option is unusable; a message says which
};

}  // namespace varnek
