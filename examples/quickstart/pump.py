# Sets and reads back the speed and mode of pump1 on a simulated controller:
#   vexlor sim python/examples/pump.vexlorparam --address 127.0.0.1 --port 1102
import vexlor

with vexlor.connect("python/examples/pump.vexlorparam", "127.0.0.1:1102",
                    design="Pump", version="1.0") as plc:
    pump = plc["pump1"]
    pump["speed"] = 1450
    pump["mode"] = "auto"
    pump.send("Setting", strict=True)
    pump.recv("Setting", strict=True)
    print("speed:", pump["speed"], "mode:", pump["mode"])
