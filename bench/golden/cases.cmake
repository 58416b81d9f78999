# The golden cases: vsibench runs whose every output is kept in
# expected/NAME.txt. Each case is a list of vsibench arguments; @LIBRARY@ and
# @FAULTY_LIBRARY@ stand for the block libraries the test is given.
#
# Cases in GOLDEN_RUNS also get "--csv out.csv --json out.json --report
# out.html"; the others run as given. The case "replay" first records the
# closed loop of cases/replay_source.toml and replays its inputs.
set(GOLDEN_RUNS
    default
    rectifier_ngspice
    ngspice_load_step
    saturating
    non_finite
    many_events
    odd_ncont
    short_run
    every_7
    unstable_loop)
set(GOLDEN_PLAIN
    replay
    print_default
    bad_engine
    bad_scenario_key
    missing_library
    engine_option_without_ngspice
    analyse_default
    analyse_unstable_loop
    design_unstable_loop
    design_bad_poles)
set(GOLDEN_CASES ${GOLDEN_RUNS} ${GOLDEN_PLAIN})

set(GOLDEN_ARGS_default "")
set(GOLDEN_ARGS_rectifier_ngspice --engine ngspice --netlist rectifier --scenario rectifier.toml)
set(GOLDEN_ARGS_ngspice_load_step --engine ngspice --scenario ngspice_load_step.toml)
set(GOLDEN_ARGS_saturating --scenario saturating.toml)
set(GOLDEN_ARGS_non_finite --library @FAULTY_LIBRARY@)
set(GOLDEN_ARGS_many_events --scenario many_events.toml)
set(GOLDEN_ARGS_odd_ncont --scenario odd_ncont.toml)
set(GOLDEN_ARGS_short_run --scenario short_run.toml)
set(GOLDEN_ARGS_every_7 --scenario short_run.toml --every 7)
set(GOLDEN_ARGS_unstable_loop --scenario unstable_loop.toml)

set(GOLDEN_ARGS_print_default --print-default)
set(GOLDEN_ARGS_bad_engine --engine nosuch --no-report)
set(GOLDEN_ARGS_bad_scenario_key --scenario bad_key.toml --no-report)
set(GOLDEN_ARGS_missing_library --library ./no-such-block.so --no-report)
set(GOLDEN_ARGS_engine_option_without_ngspice --netlist rectifier --no-report)
set(GOLDEN_ARGS_analyse_default analyse)
set(GOLDEN_ARGS_analyse_unstable_loop analyse --scenario unstable_loop.toml)
set(GOLDEN_ARGS_design_unstable_loop design --scenario unstable_loop.toml)
set(GOLDEN_ARGS_design_bad_poles design --poles 0.5+0.1j,0.4,0.3,0.2)
