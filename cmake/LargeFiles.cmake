# 64-bit file offsets and 64-bit time for every target, in the one place both builds (the
# main one and fuzz/) include before they add a target: on i386 glibc's defaults are 32 bits,
# so without this stat() fails with EOVERFLOW on a file of 2 GiB or more, a seek cannot reach
# past it, and times end in 2038. Every library and program of ours must agree, because
# they pass each other files and structures; what comes from outside does not see the
# difference: the toolbox API, the plugin records and the host API carry no off_t, time_t or
# struct stat, and the FFmpeg calls we make take only 64-bit integers (av_timegm, its one
# call with a time_t, is not used).
include_guard(GLOBAL)
include(CheckTypeSize)

set(QT_LARGE_FILE_DEFINITIONS _FILE_OFFSET_BITS=64 _TIME_BITS=64)
add_compile_definitions(${QT_LARGE_FILE_DEFINITIONS})

# glibc takes _TIME_BITS=64 from 2.34 on, and only with _FILE_OFFSET_BITS=64; an older C
# library would quietly keep 32 bits, so the build says so instead.
list(TRANSFORM QT_LARGE_FILE_DEFINITIONS PREPEND "-D" OUTPUT_VARIABLE CMAKE_REQUIRED_DEFINITIONS)
set(CMAKE_EXTRA_INCLUDE_FILES sys/types.h time.h)
check_type_size(off_t QT_SIZEOF_OFF_T LANGUAGE C)
check_type_size(time_t QT_SIZEOF_TIME_T LANGUAGE C)
unset(CMAKE_EXTRA_INCLUDE_FILES)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(NOT QT_SIZEOF_OFF_T EQUAL 8 OR NOT QT_SIZEOF_TIME_T EQUAL 8)
  message(FATAL_ERROR "the C library keeps a ${QT_SIZEOF_OFF_T}-byte off_t and a ${QT_SIZEOF_TIME_T}-byte "
                      "time_t with ${QT_LARGE_FILE_DEFINITIONS}: movies of 2 GiB and more need 8 bytes each")
endif()
