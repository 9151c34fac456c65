#pragma once
// `SP_class`: one reservoir of a routing element. Only what the element needs
// before the reservoirs are modelled.

class SP_class {
 public:
  virtual ~SP_class() = default;
  // Writes the buffered output rows.
  virtual void FlushSpeicher();
};
