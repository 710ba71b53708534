ip netns exec $FIXTURE_DEVICE_NETNS $FIXTURE_SIM --scenario /tmp/t/sc.json --summary /tmp/t/sum.json --ready-file /tmp/t/ready &
sleep 0.5
/work/main/build/dev/cli/firmware-cli upload /tmp/t/fw.EHEX --all --parallel 4 --timeout 1500 "$@"
echo "exit $?"
kill %1; wait
