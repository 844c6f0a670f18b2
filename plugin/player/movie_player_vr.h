// The MoviePlayer extension's VR members: the view, its limits and speeds, nodes and hot
// spots of the VR movie the control shows. Each finds the movie's VR instance anew and does
// nothing (or gives 0) without one.
#pragma once

#include "frame/host_interface.h"

double MoviePlayerGetZoom(HostObject self, uint32_t);
void MoviePlayerSetZoom(HostObject self, uint32_t, double value);
double MoviePlayerGetPan(HostObject self, uint32_t);
void MoviePlayerSetPan(HostObject self, uint32_t, double value);
double MoviePlayerGetTilt(HostObject self, uint32_t);
void MoviePlayerSetTilt(HostObject self, uint32_t, double value);

// Constraint limits (pan, tilt, field of view) and interaction speeds.
double MoviePlayerGetPanMax(HostObject self, uint32_t);
void MoviePlayerSetPanMax(HostObject self, uint32_t, double value);
double MoviePlayerGetPanMin(HostObject self, uint32_t);
void MoviePlayerSetPanMin(HostObject self, uint32_t, double value);
double MoviePlayerGetTiltMax(HostObject self, uint32_t);
void MoviePlayerSetTiltMax(HostObject self, uint32_t, double value);
double MoviePlayerGetTiltMin(HostObject self, uint32_t);
void MoviePlayerSetTiltMin(HostObject self, uint32_t, double value);
double MoviePlayerGetZoomMax(HostObject self, uint32_t);
void MoviePlayerSetZoomMax(HostObject self, uint32_t, double value);
double MoviePlayerGetZoomMin(HostObject self, uint32_t);
void MoviePlayerSetZoomMin(HostObject self, uint32_t, double value);
int32_t MoviePlayerGetPanTiltSpeed(HostObject self, uint32_t);
void MoviePlayerSetPanTiltSpeed(HostObject self, uint32_t, int32_t value);
int32_t MoviePlayerGetZoomSpeed(HostObject self, uint32_t);
void MoviePlayerSetZoomSpeed(HostObject self, uint32_t, int32_t value);

int32_t MoviePlayerGetNode(HostObject self, uint32_t);
void MoviePlayerSetNode(HostObject self, uint32_t, int32_t node);
int32_t MoviePlayerGetNodeCount(HostObject self, uint32_t);

Boolean MoviePlayerNodeTypePanorama(HostObject self, int32_t node);
Boolean MoviePlayerNodeTypeObject(HostObject self, int32_t node);
int32_t MoviePlayerHotSpotID(HostObject self, int32_t node, int32_t index);
int32_t MoviePlayerHotSpotCount(HostObject self, int32_t nodeID);
void MoviePlayerTriggerHotSpot(HostObject self, int32_t hotSpotID);
void MoviePlayerToggleHotSpotNames(HostObject self);
