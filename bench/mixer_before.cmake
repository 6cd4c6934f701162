# Writes the mixer as it was at commit COMMIT into OUT as MixerBefore.h and MixerBefore.cpp, under the
# namespace kalto::before, so that a program can hold it beside today's kalto::Mixer.
# Run as: cmake -DSOURCE=<repository> -DCOMMIT=<commit> -DOUT=<folder> -P mixer_before.cmake
foreach(part h cpp)
  execute_process(
    COMMAND git -C ${SOURCE} show ${COMMIT}:src/core/sound/Mixer.${part}
    OUTPUT_VARIABLE text
    RESULT_VARIABLE failed
    ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "The mixer of ${COMMIT} is not in this clone's history (a shallow clone?): ${error}")
  endif()
  string(REPLACE "namespace kalto {" "namespace kalto::before {" text "${text}")
  string(REPLACE "#include \"core/sound/Mixer.h\"" "#include \"MixerBefore.h\"" text "${text}")
  file(WRITE ${OUT}/MixerBefore.${part}.new "${text}")
  # Rewritten only when changed, so that the program is not rebuilt for nothing.
  file(COPY_FILE ${OUT}/MixerBefore.${part}.new ${OUT}/MixerBefore.${part} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}/MixerBefore.${part}.new)
endforeach()
