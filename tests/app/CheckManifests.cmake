# The manifests the Windows programs carry (cmake -DPROGRAMS="a.exe;b.exe"
# -P CheckManifests.cmake): each runs as invoker and declares Windows 10/11.
foreach(program ${PROGRAMS})
    file(STRINGS ${program} manifest REGEX "requestedExecutionLevel|supportedOS")
    if(NOT manifest MATCHES "level=\"asInvoker\"")
        message(FATAL_ERROR "${program}: no manifest asking to run as invoker")
    endif()
    if(NOT manifest MATCHES "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a")
        message(FATAL_ERROR "${program}: its manifest does not declare Windows 10 and 11")
    endif()
    message(STATUS "${program}: asInvoker, Windows 10 and 11")
endforeach()
