// Plain geometry values of the view layer.
#pragma once

struct NROSize {
  double width = 0;
  double height = 0;
  bool operator==(const NROSize&) const = default;
};

struct NRORect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  NROSize size() const { return {width, height}; }
  bool operator==(const NRORect&) const = default;
};
