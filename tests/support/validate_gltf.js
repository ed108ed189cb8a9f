// Runs the Khronos glTF validator on one .gltf or .glb file, offline (an
// external resource is an error of its own), and prints its counts as
// "errors N warnings N infos N", then one line per message.
//   node validate_gltf.js VALIDATOR_MODULE_DIR FILE
const validator = require(process.argv[2]);
const fs = require('fs');
const file = process.argv[3];
validator
	.validateBytes(new Uint8Array(fs.readFileSync(file)), {
		uri: file,
		externalResourceFunction: (uri) => Promise.reject(new Error('no external resources: ' + uri)),
	})
	.then((report) => {
		const issues = report.issues;
		console.log(`errors ${issues.numErrors} warnings ${issues.numWarnings} infos ${issues.numInfos}`);
		for (const m of issues.messages)
			console.log(`${m.severity} ${m.code} ${m.pointer || ''} ${m.message}`);
	})
	.catch((error) => {
		console.log('failed ' + error);
		process.exit(1);
	});
