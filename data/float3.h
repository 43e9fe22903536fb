#pragma once

namespace varnek {

// Three single-precision values: a position, a normal, a gradient or a colour.
struct Float3 {
  float x = 0, y = 0, z = 0;
};

}  // namespace varnek
