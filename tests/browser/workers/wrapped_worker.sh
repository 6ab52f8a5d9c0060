#!/bin/sh
# The test worker behind a wrapper script, as a worker's program often is: the
# worker runs as a child of this shell, not in its place.
/usr/bin/python3 "$(dirname "$0")/test_worker.py" "$@"
status=$?
exit $status
