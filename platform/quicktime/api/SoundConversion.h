/* Sound converted to another track's format, for edits that join material of another sample
 * rate, channel count or codec into a sound track: the converted samples go under that
 * track's own description, so that readers that take one description per track play them.
 *
 * Implemented in controller/. */
#ifndef QT_SOUNDCONVERSION_H
#define QT_SOUNDCONVERSION_H

#include "api/MacTypes.h"
#include "api/Movies.h"

QT_EXTERN_C_BEGIN

/* Adds to `into` (a sound media whose time scale is target's sample rate) the sound that the
 * sound track `source` plays from movie time start for duration (the source movie's time
 * scale), decoded as the movie's mix decodes it (its first two channels), resampled with the
 * codec library to target's rate and channel count (1 or 2) and encoded to target's format:
 * PCM ('raw ', 'twos', 'sowt', 'in24', 'in32', 'fl32', 'fl64', 'lpcm') directly, AAC
 * ('mp4a') through the codec library's AAC encoder, whose configuration must be target's
 * own. The samples are added under target itself. *firstShown receives the media time
 * where the converted sound starts (past an encoder's priming) and *shownDuration its
 * length, both in into's time scale: the span a track shows of it.
 * Errors: invalidTrack, invalidMedia; paramErr for other arguments that do not fit (a
 * target of more than two channels, a media of another time scale); noCodecErr for a source
 * that cannot be decoded, a target format not converted to, or an AAC target of another
 * profile, rate or channel configuration than the encoder makes; codecErr and file errors
 * as they come. */
QT_API OSErr QTRuntimeAddConvertedSound(Track source, TimeValue start, TimeValue duration,
                                        Media into, SoundDescriptionHandle target,
                                        TimeValue* firstShown, TimeValue* shownDuration);

/* A sound track's whole sound remade for a change of speed, for players that ignore edit
 * rates: adds to `into` (a sound media whose time scale is the sample rate of source's first
 * sound description) what source plays from movie time 0 to its end, with its part of
 * [startTime, startTime + oldDuration) played in newDuration instead. That part is
 * resampled with the codec library, so that it sounds higher when faster and lower when
 * slower, as the same span played at that speed through an edit rate would; the rest is
 * the sound as it was. Everything is encoded to source's first description, PCM or AAC as
 * QTRuntimeAddConvertedSound encodes, and added under that description, so that the track
 * keeps one format. Silence stands where the track shows nothing. *firstShown and
 * *shownDuration receive the span of into's time scale that the track shows of it.
 * Errors: invalidTrack, invalidMedia; invalidTime, invalidDuration for a negative start or a
 * length of 0 or less; paramErr, noCodecErr, codecErr and file errors as for
 * QTRuntimeAddConvertedSound (a description of more than two channels, a format that is not
 * encoded to, sound that cannot be decoded). */
QT_API OSErr QTRuntimeAddRetimedSound(Track source, TimeValue startTime, TimeValue oldDuration,
                                      TimeValue newDuration, Media into, TimeValue* firstShown,
                                      TimeValue* shownDuration);

QT_EXTERN_C_END

#endif
