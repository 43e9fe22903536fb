#pragma once

// The program's own header of the same name as one of Varnek's.
struct ProgramPointSet {
  int count = 0;
};
