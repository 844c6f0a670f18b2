/* The sound of a movie controller's movie, for a host program to play: the runtime opens no
 * audio device. A host's audio callback (or any loop of its own) pulls the frames it needs
 * with QTRuntimePullControllerSound, on the thread it uses for the runtime's other calls.
 *
 * The mix: every enabled sound track at the current time, its samples decoded (PCM in the
 * usual sizes and orders; AAC and other compressed formats through the codec library),
 * scaled by the controller's volume (8.8; muted while negative) and the track's volume
 * (8.8), panned by the track's balance (-128 left .. 0 centre .. 128 right), summed and
 * clipped to 16 bits. Rates differ from the output's: each output frame takes the track's
 * sample at its time.
 *
 * Where the mix sounds: while the movie plays, pulls follow on from one another, each
 * advancing by its frames at the movie's rate; a pull that finds the movie somewhere else
 * (stopped, sent to another time, edited) starts again at the movie's current time. A
 * stopped movie gives silence.
 *
 * Implemented in controller/. */
#ifndef QT_MOVIESOUND_H
#define QT_MOVIESOUND_H

#include "api/Components.h"
#include "api/MacTypes.h"

QT_EXTERN_C_BEGIN

/* Fills frameCount frames of interleaved, native-order signed 16-bit samples of `channels`
 * channels (1 or 2) at sampleRate frames per second into samples. Returns the frames
 * written (frameCount, silence included), or a negative result code: invalidComponentID for
 * a controller that is not live, paramErr for a bad buffer, count, rate or channel count. */
QT_API SInt32 QTRuntimePullControllerSound(MovieController mc, SInt16* samples, SInt32 frameCount,
                                           SInt32 sampleRate, SInt16 channels);

/* The signature of QTRuntimePullControllerSound, for hosts that pass it to an audio
 * callback of their own. */
typedef SInt32 (*QTControllerSoundPull)(MovieController mc, SInt16* samples, SInt32 frameCount,
                                        SInt32 sampleRate, SInt16 channels);

QT_EXTERN_C_END

#endif
