// The run state of the statistics screen.

#ifndef TALMERK_STATE_DISPLAY_STATE_H_
#define TALMERK_STATE_DISPLAY_STATE_H_

struct DisplayState {
  double RATIOBIT = 1.0;  // the Up side of the ratio shown; never reset
};
inline DisplayState DISPLAY;

#endif  // TALMERK_STATE_DISPLAY_STATE_H_
