# The replayed seeds, as the fuzz build writes them: make_seeds' inputs (with movietool's VR
# movies), and two tiny movies made by ffmpeg for the movie targets.
file(REMOVE_RECURSE ${CORPUS})
execute_process(COMMAND ${MAKE_SEEDS} ${CORPUS} ${MOVIETOOL} RESULT_VARIABLE seeds)
if(NOT seeds EQUAL 0)
  message(FATAL_ERROR "make_seeds failed: ${seeds}")
endif()
file(MAKE_DIRECTORY ${CORPUS}/atom_parser)
execute_process(COMMAND ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:s=8x8:r=2:d=1 -c:v qtrle
                        -f mov ${CORPUS}/atom_parser/rle.mov RESULT_VARIABLE first)
execute_process(COMMAND ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=blue:s=4x4:r=1:d=1 -f lavfi
                        -i sine=d=0.05:r=8000 -c:v rawvideo -pix_fmt rgb24 -c:a pcm_s16be -f mov
                        ${CORPUS}/atom_parser/raw_and_sound.mov RESULT_VARIABLE second)
if(NOT first EQUAL 0 OR NOT second EQUAL 0)
  message(FATAL_ERROR "ffmpeg could not make the movie seeds")
endif()
