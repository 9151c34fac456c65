#pragma once
// Steps of an end of run that must all run: a step that throws a code does
// not keep the later ones from running (they write their own outputs and
// take part in collective operations); the first code is raised once all
// have run.

class ReleaseSequence {
 public:
  template <class Release>
  void operator()(Release release) {
    try {
      release();
    } catch (int code) {
      if (firstCode_ == 0) firstCode_ = code;
    }
  }
  void RaiseFirstCode() const {
    if (firstCode_ != 0) throw firstCode_;
  }

 private:
  int firstCode_ = 0;
};
