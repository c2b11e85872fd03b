# The session tests against the simulator need its program built first.
if(TARGET zudodivo-sim)
  add_dependencies(${name}_tests zudodivo-sim)
endif()
